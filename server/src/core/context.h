#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <utility>

#include "common/clock.h"
#include "core/config.h"
#include "core/registry.h"
#include "core/settings.h"
#include "realtime/hub.h"
#include "store/database.h"

namespace zc {

class Accounts;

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

    // Runs `work()` on the pool, then `done(result)` back on the event loop.
    template <class Work, class Done>
    void run_blocking(Work work, Done done) {
        boost::asio::post(pool, [this, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            boost::asio::post(loop, [done = std::move(done), result = std::move(result)]() mutable {
                done(std::move(result));
            });
        });
    }
};

}  // namespace zc
