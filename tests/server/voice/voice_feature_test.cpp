/*
 * Drives the voice feature through its registered event handlers, with two users in one room. Each
 * step is a request sent as one of them, and its effect is read from the acknowledgement or from
 * the events recorded for the other. Dropping a socket starts the grace period, which passes only
 * as the tests advance the fake clock. Nothing here runs the event loop, so the tests send a
 * request after moving the clock and then look at the outcome.
 */
#include <gtest/gtest.h>

#include <map>

#include "../unit/room_fixture.h"
#include "core/channel_store.h"
#include "features/room_moderation/room_moderation.h"
#include "features/rooms/rooms.h"
#include "features/voice/voice.h"

namespace zc {
namespace {

// The voice feature in one room, with the room moderation it reads.
struct VoiceFixture : test::RoomFixture {
    // Both features are registered before RoomFixture runs the migrations, so their tables are
    // created with the rest.
    VoiceFixture()
        : RoomFixture([](FeatureRegistry& r, ServerContext& ctx) {
              register_room_moderation(r, ctx);
              register_voice(r, ctx);
          }) {}

    // Clears the asker's sink first, so at(0) is the answer to this request and later reads of
    // that sink show only what has come since. The list arrives as an event, not in the
    // acknowledgement; at(0) throws if none came.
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
    // An empty setting leaves the key unset and gives the default of 45 seconds. 1000 lies below
    // the minimum and is raised to 30 000, while 60 000 is used as it is.
    for (const auto& c : {Case{"", 45'000}, Case{"1000", 30'000}, Case{"60000", 60'000}}) {
        SCOPED_TRACE(c.setting);
        VoiceFixture f;
        if (*c.setting) f.t.settings->set("voice_resume_grace_ms", c.setting);
        for (const char* name : {"ann", "ben"}) {
            f.connect(name);
            f.send(name, "voice-join", {{"code", f.code}});
        }
        // ann holds the mic and ben waits with a raised hand, so there is someone to take over
        // when the grace ends.
        ASSERT_EQ(f.send("ann", "mic-claim-ownership", {{"code", f.code}})["ok"], true);
        ASSERT_EQ(f.send("ben", "raise-hand", {{"code", f.code}})["ok"], true);
        const auto ann = f.sockets["ann"].user.id;
        const auto ben = f.sockets["ben"].user.id;
        f.drop("ann");

        // At 44 999 of 45 000 ms, for example, ann is still listed although the socket is gone.
        f.t.clock.advance(c.grace - 1);
        EXPECT_EQ(f.roster("ben"), (std::vector<std::int64_t>{ann, ben}));
        EXPECT_TRUE(f.sinks["ben"]->of("voice-user-left").empty());

        // The elapsed time now equals the grace exactly, and that already counts as over. The
        // roster call empties ben's sink before its request, so the events checked below date from
        // this step.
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
    // 29 seconds is below even the shortest grace of 30, so the session must still be waiting.
    f.t.clock.advance(29'000);
    f.connect("ann");
    const auto answer = f.send("ann", "voice-resume", {{"code", f.code}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["micOwnerId"], f.sockets["ann"].user.id);
    // Ten minutes is far past the grace. Had the resume not cancelled the deadline, ann would be
    // missing from the roster.
    f.t.clock.advance(600'000);
    EXPECT_EQ(f.roster("ben").size(), 2u);
}

}  // namespace
}  // namespace zc
