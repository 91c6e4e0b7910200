#pragma once

#include <optional>

#include "core/context.h"
#include "core/event_limits.h"
#include "realtime/socket_host.h"

namespace zc {

// The core's answers to socket connections: tokens through the accounts, the server's access
// rule and the features' handshake checks, then the registry's hooks and event handlers.
class CoreSocketHost final : public SocketHost {
public:
    // Keeps `ctx` only; the context may still be under construction.
    explicit CoreSocketHost(ServerContext& ctx) : ctx_(ctx) {}

    std::variant<Admission, std::string> admit(const json& auth) override;
    void connected(const SocketInfo& socket) override;
    void disconnected(const SocketInfo& socket) override;
    bool dispatch(SocketEvent& event) override;
    EngineLimits limits() const override {
        const auto& c = ctx_.config;
        return {c.ping_interval_ms, c.ping_timeout_ms, c.connect_timeout_ms, c.max_payload};
    }
    boost::asio::io_context& loop() override { return ctx_.loop; }
    Hub& hub() override { return ctx_.hub; }

private:
    EventLimiter& limiter();

    ServerContext& ctx_;
    std::optional<EventLimiter> limiter_;  // made at the first event, once the context is whole
};

}  // namespace zc
