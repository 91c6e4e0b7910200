/*
 * Follows one remote-control request from the asking user to the answering one, on either side of
 * its time limit. The fixture registers the features, migrates a database, switches the feature on
 * and brings two users into one room. Requests go straight to the handler found by event name: its
 * direct answer returns through the Ack, while messages to the other user collect in that user's
 * Recorder. The test therefore compares both ends, the acknowledgement and what the asker was
 * sent.
 */
#include "features/remote_control/remote_control.h"

#include <gtest/gtest.h>

#include <map>

#include "../unit/recorder.h"
#include "../unit/test_context.h"
#include "core/channel_store.h"
#include "features/rooms/rooms.h"

namespace zc {
namespace {

// The broker over a real database, driven through its handlers with a fake clock, two users
// with the room's window open.
struct RemoteFixture {
    test::TestContext t;
    std::string code;
    std::map<std::string, SocketInfo> sockets;
    std::map<std::string, std::shared_ptr<test::Recorder>> sinks;

    RemoteFixture() {
        // Registration comes before migrate(), which is handed the migrations the registry holds
        // at that moment.
        register_rooms(t.registry, *t.ctx);
        register_remote_control(t.registry, *t.ctx);
        t.db->migrate(t.registry.migrations());
        t.settings->set("remote_control_enabled", "true");
        code = ChannelStore(*t.ctx)
                   .create_room("Desk", t.make_user("owner"), false, "general", "")
                   .code;
        for (const char* name : {"ctl", "tgt"}) enter(name);
    }

    void enter(const std::string& name) {
        SocketInfo s;
        s.id = "sock-" + name;
        s.user = Accounts::to_auth_user(*t.accounts->find_user(t.make_user(name)));
        sinks[name] = std::make_shared<test::Recorder>();
        t.hub.add(s, sinks[name]);
        sockets[name] = s;
        // send() finds the socket with at(), which throws for an unknown name, so the entry in
        // `sockets` has to exist by now.
        send(name, "join-channel", {{"code", code}});
        ASSERT_EQ(send(name, "request-online-users", {{"code", code}})["success"], true);
    }

    // The Ack writes into a local by reference, so this fits handlers that acknowledge before they
    // return; without an acknowledgement the result is a null json.
    json send(const std::string& name, const std::string& event, json payload) {
        json answer;
        SocketEvent ev{sockets.at(name), event, json::array({std::move(payload)}),
                       Ack([&](const json& a) { answer = a; })};
        (*t.registry.find_event(event))(ev);
        return answer;
    }

    json ask_tgt() {
        return send("ctl", "remote-control-request",
                    {{"code", code}, {"targetUserId", sockets["tgt"].user.id}});
    }
};

TEST(RemoteControl, AnUnansweredRequestTimesOutAfterTheCountdownAndItsGrace) {
    struct Case {
        std::int64_t wait_ms;
        bool answered;
    };
    // The card counts 30 s down; the server waits 5 s more for its answer.
    for (const auto& c : {Case{34'999, true}, Case{35'000, false}}) {
        SCOPED_TRACE(c.wait_ms);
        RemoteFixture f;
        ASSERT_EQ(f.ask_tgt()["ok"], true);
        const auto card = f.sinks["tgt"]->of("remote-control-request").at(0);
        EXPECT_EQ(card["ttlMs"], 30'000);
        f.t.clock.advance(c.wait_ms);
        const auto answer = f.send("tgt", "remote-control-response",
                                   {{"requestId", card["requestId"]}, {"accepted", true}});
        EXPECT_EQ(answer["ok"], c.answered);
        const auto responses = f.sinks["ctl"]->of("remote-control-response");
        // There is one response in both cases: the acceptance at 34,999 ms, or the time-out at
        // 35,000 ms, after which the late answer adds no second one.
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0]["accepted"], c.answered);
        EXPECT_EQ(responses[0]["timedOut"], !c.answered);
        EXPECT_EQ(responses[0]["sessionId"].is_string(), c.answered);
        // After a time-out the controller may ask again.
        if (!c.answered) EXPECT_EQ(f.ask_tgt()["ok"], true);
    }
}

}  // namespace
}  // namespace zc
