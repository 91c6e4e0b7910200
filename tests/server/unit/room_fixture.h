#pragma once

// Features over a real database, driven through their registered handlers as sockets in one room
// would drive them, with the fake clock of the test context.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/channel_store.h"
#include "features/rooms/rooms.h"
#include "recorder.h"
#include "test_context.h"

namespace zc::test {

// One room, made by "owner", with the rooms feature and the features `install` registers.
struct RoomFixture {
    TestContext t;
    std::string code;
    std::map<std::string, SocketInfo> sockets;
    std::map<std::string, std::shared_ptr<Recorder>> sinks;

    explicit RoomFixture(const std::function<void(FeatureRegistry&, ServerContext&)>& install) {
        register_rooms(t.registry, *t.ctx);
        install(t.registry, *t.ctx);
        t.db->migrate(t.registry.migrations());
        const auto owner = t.make_user("owner");
        code = ChannelStore(*t.ctx).create_room("Stage", owner, false, "general", "").code;
    }

    // A new socket of the user (made on first use) that joins the room and opens its window.
    void connect(const std::string& name, const std::string& role = "user") {
        SocketInfo s;
        s.id = "sock-" + name + "-" + std::to_string(sockets.size());
        auto row = t.accounts->find_user(name);
        const auto id = row ? row->id : t.make_user(name, role);
        s.user = Accounts::to_auth_user(*t.accounts->find_user(id));
        sinks[name] = std::make_shared<Recorder>();
        t.hub.add(s, sinks[name]);
        sockets[name] = s;
        send(name, "join-channel", {{"code", code}});
        send(name, "request-online-users", {{"code", code}});
    }

    void drop(const std::string& name) {
        for (const auto& hook : t.registry.disconnect_hooks()) hook(sockets[name]);
        t.hub.remove(sockets[name].id);
    }

    // The acknowledgement of one request.
    json send(const std::string& name, const std::string& event, json payload) {
        json answer;
        SocketEvent ev{sockets.at(name), event, json::array({std::move(payload)}),
                       Ack([&](const json& a) { answer = a; })};
        (*t.registry.find_event(event))(ev);
        return answer;
    }

    std::int64_t id_of(const std::string& name) const { return sockets.at(name).user.id; }
};

}  // namespace zc::test
