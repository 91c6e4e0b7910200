/*
 * Runs room music through the real event handlers on a fake clock, so a track of several minutes
 * ends without waiting. Clients share links and report that a track finished, and the server's own
 * timing decides whether such a report counts. Other features reach the same player through the
 * registry, where they can start a track with a hidden title or stop it. The results are read from
 * the events that each connected user's sink collected.
 */
#include <gtest/gtest.h>

#include "../unit/room_fixture.h"
#include "core/room_music.h"
#include "features/music/music.h"
#include "features/room_moderation/room_moderation.h"
#include "features/voice/voice.h"

namespace zc {
namespace {

// Room music in one room on the fake clock, with the voice its sharers are in (and the room
// moderation voice reads).
struct MusicFixture : test::RoomFixture {
    MusicFixture()
        : RoomFixture([](FeatureRegistry& r, ServerContext& ctx) {
              register_room_moderation(r, ctx);
              register_voice(r, ctx);
              register_music(r, ctx);
          }) {}

    void in_voice(const std::string& name) {
        // The connection comes first because it creates the user's sink and the voice join is sent
        // over it.
        connect(name);
        send(name, "voice-join", {{"code", code}});
    }
    RoomMusicPlayer& player() { return *t.registry.room_music(); }
};

TEST(MusicFeature, ATrackEndsWhenTheRoomsClockSaysSoAndOnlyOnce) {
    MusicFixture f;
    for (const char* name : {"ann", "ben", "cat"}) f.in_voice(name);
    std::vector<std::int64_t> ended;
    f.player().on_track_end([&](const std::string&, std::int64_t id, TrackEnd why) {
        // Other reasons for a track's end are left out, so the list holds just the tracks that ran
        // to their end.
        if (why == TrackEnd::finished) ended.push_back(id);
    });
    ASSERT_EQ(f.send("ann", "music-share",
                     {{"code", f.code}, {"url", "https://youtu.be/zcSunRise01"}})["success"],
              true);
    f.send("ann", "music-share", {{"code", f.code}, {"url", "https://youtu.be/zcNeonRain2"}});
    // The first share starts at once and the second waits in the queue without an event of its
    // own, so entry 0 is the first track.
    const auto first = f.sinks["ben"]->of("music-shared").at(0)["trackId"].get<std::int64_t>();
    const json finished = {{"code", f.code}, {"trackId", first}};

    f.t.clock.advance(200'000);  // 214 s long: not over yet
    EXPECT_EQ(f.send("ben", "music-finished", finished)["counted"], false);
    f.t.clock.advance(12'000);
    // At 212 s the 214 s track is close enough to its end. The first report ends it and starts the
    // next one. The other two still name the old trackId, so they must not end the new track as
    // well.
    for (const char* name : {"ben", "cat", "ann"}) f.send(name, "music-finished", finished);
    EXPECT_EQ(ended, std::vector<std::int64_t>{first});
    const auto shared = f.sinks["cat"]->of("music-shared");
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[1]["title"], "Neon Rain");
    // The queued track starts from zero and does not inherit the time its predecessor had played.
    EXPECT_EQ(shared[1]["syncState"]["positionSeconds"], 0.0);
}

TEST(MusicFeature, AnotherFeaturePlaysATrackWithItsTitleHidden) {
    MusicFixture f;
    f.in_voice("ann");
    f.connect("ben");
    std::string refusal;
    // The final true hides the title from the room. The name before it is the label shown for
    // whoever started the track.
    RoomTrackRequest track{"https://youtu.be/zcHarbour03", "", 0, "Name That Tune", true};
    // Success returns the track's id. Otherwise the result is empty and refusal holds the reason,
    // which the failing call below relies on.
    const auto id = f.player().play_now(f.code, track, refusal);
    ASSERT_TRUE(id) << refusal;
    const auto shared = f.sinks["ben"]->of("music-shared");
    // ben is connected but never joined voice, and still gets the event.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0]["title"], "");
    // The short link is rewritten to its standard form, and the URL is sent even though the title
    // is blank, because clients need it to play the track.
    EXPECT_EQ(shared[0]["url"], "https://music.youtube.com/watch?v=zcHarbour03");
    EXPECT_EQ(f.player().now_playing(f.code)->at("trackId"), *id);

    RoomTrackRequest bad{"https://example.com/song.mp3", "", 0, "", false};
    EXPECT_FALSE(f.player().play_now(f.code, bad, refusal));
    EXPECT_FALSE(refusal.empty());
    // Only a controller stops it: the plain member ben cannot, the room player can.
    EXPECT_EQ(f.send("ben", "music-stop", {{"code", f.code}})["success"], false);
    f.player().stop(f.code);
    EXPECT_FALSE(f.player().now_playing(f.code));
}

}  // namespace
}  // namespace zc
