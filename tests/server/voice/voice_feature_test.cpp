#include <gtest/gtest.h>

#include <map>

#include "../unit/recorder.h"
#include "../unit/test_context.h"
#include "core/channel_store.h"
#include "features/room_moderation/room_moderation.h"
#include "features/rooms/rooms.h"
#include "features/voice/voice.h"

namespace zc {
namespace {

using test::Recorder;

// The voice feature over a real database, driven through its registered handlers with a fake
// clock: the grace period ends when the clock says so, without waiting.
struct VoiceFixture {
    test::TestContext t;
    std::string code;
    std::map<std::string, SocketInfo> sockets;
    std::map<std::string, std::shared_ptr<Recorder>> sinks;

    VoiceFixture() {
        register_rooms(t.registry, *t.ctx);
        register_room_moderation(t.registry, *t.ctx);
        register_voice(t.registry, *t.ctx);
        t.db->migrate(t.registry.migrations());
        const auto owner = t.make_user("owner");
        code = ChannelStore(*t.ctx).create_room("Stage", owner, false, "general", "").code;
    }

    void connect(const std::string& name) {
        SocketInfo s;
        s.id = "sock-" + name + "-" + std::to_string(sockets.size());
        auto row = t.accounts->find_user(name);
        const auto id = row ? row->id : t.make_user(name);
        s.user = Accounts::to_auth_user(*t.accounts->find_user(id));
        sinks[name] = std::make_shared<Recorder>();
        t.hub.add(s, sinks[name]);
        sockets[name] = s;
        send(name, "join-channel", {{"code", code}});
    }

    void drop(const std::string& name) {
        for (const auto& hook : t.registry.disconnect_hooks()) hook(sockets[name]);
        t.hub.remove(sockets[name].id);
    }

    json send(const std::string& name, const std::string& event, json payload) {
        json answer;
        SocketEvent ev{sockets.at(name), event, json::array({std::move(payload)}),
                       Ack([&](const json& a) { answer = a; })};
        (*t.registry.find_event(event))(ev);
        return answer;
    }

    std::vector<std::int64_t> roster(const std::string& asker) {
        sinks[asker]->events.clear();
        send(asker, "request-voice-users", {{"code", code}});
        const auto updates = sinks[asker]->of("voice-users-update");
        std::vector<std::int64_t> ids;
        for (const auto& u : updates.at(0)["users"]) ids.push_back(u["id"].get<std::int64_t>());
        return ids;
    }
};

TEST(VoiceFeature, TheGracePeriodIsAtLeastThirtySecondsThenTheMicMovesOn) {
    struct Case {
        const char* setting;  // voice_resume_grace_ms
        std::int64_t grace;
    };
    for (const auto& c : {Case{"", 45'000}, Case{"1000", 30'000}, Case{"60000", 60'000}}) {
        SCOPED_TRACE(c.setting);
        VoiceFixture f;
        if (*c.setting) f.t.settings->set("voice_resume_grace_ms", c.setting);
        for (const char* name : {"ann", "ben"}) {
            f.connect(name);
            f.send(name, "voice-join", {{"code", f.code}});
        }
        ASSERT_EQ(f.send("ann", "mic-claim-ownership", {{"code", f.code}})["ok"], true);
        ASSERT_EQ(f.send("ben", "raise-hand", {{"code", f.code}})["ok"], true);
        const auto ann = f.sockets["ann"].user.id;
        const auto ben = f.sockets["ben"].user.id;
        f.drop("ann");

        f.t.clock.advance(c.grace - 1);
        EXPECT_EQ(f.roster("ben"), (std::vector<std::int64_t>{ann, ben}));
        EXPECT_TRUE(f.sinks["ben"]->of("voice-user-left").empty());

        f.t.clock.advance(1);
        EXPECT_EQ(f.roster("ben"), std::vector<std::int64_t>{ben});
        const auto left = f.sinks["ben"]->of("voice-user-left");
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0]["user"]["id"], ann);
        EXPECT_EQ(left[0]["code"], f.code);
        const auto handed = f.sinks["ben"]->of("mic-owner-changed");
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0]["newOwner"], ben);

        // Too late to resume: a new socket of the user is told it is not in voice.
        f.connect("ann");
        EXPECT_EQ(f.send("ann", "voice-resume", {{"code", f.code}})["error"], "not in voice");
    }
}

TEST(VoiceFeature, AResumeInsideTheGraceKeepsMicAndHand) {
    VoiceFixture f;
    for (const char* name : {"ann", "ben"}) {
        f.connect(name);
        f.send(name, "voice-join", {{"code", f.code}});
    }
    f.send("ann", "mic-claim-ownership", {{"code", f.code}});
    f.send("ann", "voice-speaking", {{"code", f.code}, {"speaking", true}});
    ASSERT_EQ(f.sinks["ben"]->of("voice-speaking-update").back()["speaking"], true);
    f.drop("ann");
    // Others stop showing a dropped speaker as talking.
    EXPECT_EQ(f.sinks["ben"]->of("voice-speaking-update").back()["speaking"], false);
    f.t.clock.advance(29'000);
    f.connect("ann");
    const auto answer = f.send("ann", "voice-resume", {{"code", f.code}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["micOwnerId"], f.sockets["ann"].user.id);
    f.t.clock.advance(600'000);
    EXPECT_EQ(f.roster("ben").size(), 2u);
}

}  // namespace
}  // namespace zc
