#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "common/clock.h"
#include "common/log.h"
#include "core/config.h"
#include "core/registry.h"
#include "core/settings.h"
#include "realtime/hub.h"
#include "store/database.h"

namespace zc {

class Accounts;
class SocketHost;

// The services a feature module may use. Everything here belongs to the event-loop thread,
// except `pool`, which runs slow work (hashing, file I/O) away from it.
struct ServerContext {
    const Config& config;
    Database& db;
    Hub& hub;
    ServerSettings& settings;
    Accounts& accounts;
    const Clock& clock;
    boost::asio::io_context& loop;
    boost::asio::thread_pool& pool;
    FeatureRegistry& registry;
    // What socket connections ask of the core (the WebSocket sessions hand it to each connection).
    SocketHost& sockets;

    // Runs `work()` on the pool, then `done(result)` back on the event loop. Neither may take the
    // loop down: when either throws, the failure is logged and `on_failure` (when given) answers
    // "Server error". Give it the same `reply_once` reply that `done` answers with.
    template <class Work, class Done>
    void run_blocking(Work work, Done done, Reply on_failure = nullptr) {
        boost::asio::post(pool, [this, work = std::move(work), done = std::move(done),
                                 on_failure = std::move(on_failure)]() mutable {
            std::optional<decltype(work())> result;
            try {
                result.emplace(work());
            } catch (const std::exception& e) {
                log_error("pool work failed", {{"error", e.what()}});
            }
            boost::asio::post(loop, [done = std::move(done), result = std::move(result),
                                     on_failure = std::move(on_failure)]() mutable {
                try {
                    if (result) return done(std::move(*result));
                } catch (const std::exception& e) {
                    log_error("pool work completion failed", {{"error", e.what()}});
                }
                if (on_failure) on_failure(HttpResponse::error(500, "Server error"));
            });
        });
    }
};

// A reply that answers only its first call, so that a failure path may answer safely after the
// normal path has or has not.
inline Reply reply_once(Reply reply) {
    auto shared = std::make_shared<Reply>(std::move(reply));
    return [shared](HttpResponse res) {
        if (!*shared) return;
        auto answer = std::move(*shared);
        *shared = nullptr;
        answer(std::move(res));
    };
}

}  // namespace zc
