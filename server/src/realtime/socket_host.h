#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>
#include <variant>

#include "common/auth_user.h"
#include "common/json.h"
#include "realtime/socket_event.h"
#include "realtime/socket_info.h"

namespace zc {

class Hub;

// The Engine.IO timings and limits a connection announces and keeps.
struct EngineLimits {
    std::int64_t ping_interval_ms = 25000;
    std::int64_t ping_timeout_ms = 20000;
    std::int64_t connect_timeout_ms = 45000;
    std::uint64_t max_payload = 1'000'000;  // bytes of one Engine.IO message
};

// What a socket connection asks of the layers above it: whether a handshake signs someone in,
// and what becomes of connects, disconnects and events. The core answers; realtime/ knows no
// feature.
class SocketHost {
public:
    virtual ~SocketHost() = default;

    struct Admission {
        AuthUser user;
        std::string token_hash;
    };
    // The user a handshake's `auth` signs in, or the refusal text sent as CONNECT_ERROR.
    virtual std::variant<Admission, std::string> admit(const json& auth) = 0;
    virtual void connected(const SocketInfo& socket) = 0;
    virtual void disconnected(const SocketInfo& socket) = 0;
    // Hands the event to its handler; false when nothing handles that name.
    virtual bool dispatch(SocketEvent& event) = 0;

    virtual EngineLimits limits() const = 0;
    virtual boost::asio::io_context& loop() = 0;
    virtual Hub& hub() = 0;
};

}  // namespace zc
