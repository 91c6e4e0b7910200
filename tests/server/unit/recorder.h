/*
 * Stands in for a client's socket: packets that carry a JSON array are parsed and kept in order of
 * arrival, to be read back by event name.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "realtime/hub.h"

namespace zc::test {

// What the server sent one socket, decoded: event name and payload.
struct Recorder final : SocketSink {
    std::vector<std::pair<std::string, json>> events;
    void send_packet(PacketPtr packet) override {
        // Skips the digits before the array, so 42["x",1] is parsed from index 2.
        const auto at = packet->text.find('[');
        if (at == std::string::npos) return;
        const auto args = json::parse(packet->text.substr(at));
        events.emplace_back(args[0].get<std::string>(), args.size() > 1 ? args[1] : json());
    }
    void disconnect() override {}
    std::vector<json> of(const std::string& name) const {
        std::vector<json> out;
        for (const auto& [n, p] : events)
            if (n == name) out.push_back(p);
        return out;
    }
};

}  // namespace zc::test
