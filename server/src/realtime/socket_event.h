#pragma once

#include <functional>
#include <string>
#include <utility>

#include "common/json.h"
#include "realtime/socket_info.h"

namespace zc {

// The acknowledgement of one Socket.IO event; empty when the client asked for none.
class Ack {
public:
    Ack() = default;
    explicit Ack(std::function<void(const json&)> send) : send_(std::move(send)) {}
    explicit operator bool() const { return static_cast<bool>(send_); }
    // Sends `answer` as the single argument of the acknowledgement; only the first call counts.
    void operator()(const json& answer) {
        if (!send_) return;
        auto send = std::move(send_);
        send_ = nullptr;
        send(answer);
    }
    void ok(json extra = json::object()) {
        extra["success"] = true;
        (*this)(extra);
    }
    void fail(const std::string& error) { (*this)(json{{"success", false}, {"error", error}}); }

private:
    std::function<void(const json&)> send_;
};

struct SocketEvent {
    const SocketInfo& socket;
    std::string name;
    json args;  // the arguments after the event name (an array, maybe empty)
    Ack ack;
    // The first argument, or null.
    const json& payload() const {
        static const json null_value;
        return args.is_array() && !args.empty() ? args[0] : null_value;
    }
};

}  // namespace zc
