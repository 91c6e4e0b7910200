/*
 * Exercises the music rules as plain values: link checking, position arithmetic, the room's queue
 * and playlist cleaning. Time is an argument in milliseconds while positions and lengths are in
 * seconds, so no clock or server is involved. A link must pass check_link before it can become a
 * queue entry, and the room then moves entries from the queue to the active slot. Bad input yields
 * an empty result, in the link checker together with a reason.
 */
#include <gtest/gtest.h>

#include "features/music/rules.h"

namespace zc::music {
namespace {

TEST(MusicLinks, TakesOnlyTheKnownProvidersAndNormalisesThem) {
    struct Case {
        const char* url;
        const char* normalised;  // nullptr: refused
    };
    // A video id has exactly eleven characters. Other query parameters and fragments are dropped,
    // so different links to one video become the same text. The host is matched whole and without
    // regard to case; a longer host that merely begins like a known one, or a user name before it,
    // is refused.
    const Case cases[] = {
        {"https://www.youtube.com/watch?v=zcSunRise01&t=30",
         "https://music.youtube.com/watch?v=zcSunRise01"},
        {"https://music.youtube.com/watch?list=x&v=zcSunRise01",
         "https://music.youtube.com/watch?v=zcSunRise01"},
        {"https://youtu.be/zcSunRise01?si=abc", "https://music.youtube.com/watch?v=zcSunRise01"},
        {"https://m.youtube.com/shorts/zcSunRise01",
         "https://music.youtube.com/watch?v=zcSunRise01"},
        {"HTTPS://SoundCloud.com/artist/song#t=1", "https://soundcloud.com/artist/song"},
        {"https://youtu.be/zcSunRise01x", nullptr},  // twelve id characters
        {"https://www.youtube.com/watch?v=zcSun", nullptr},
        {"https://youtube.com.example/watch?v=zcSunRise01", nullptr},
        {"https://a@youtube.com/watch?v=zcSunRise01", nullptr},
        {"https://soundcloud.com/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"https://youtube.com/watch?v=zcSunRise01 x", nullptr},
    };
    for (const auto& c : cases) {
        auto r = check_link(c.url);
        if (c.normalised) {
            // The assert guards the dereference on the next line and shows the refusal when a good
            // link fails.
            ASSERT_TRUE(r.link) << c.url << ": " << r.refusal;
            EXPECT_EQ(r.link->url, c.normalised) << c.url;
        } else {
            EXPECT_FALSE(r.link) << c.url;
            EXPECT_FALSE(r.refusal.empty()) << c.url;
        }
    }
    // The path is well formed, so it is the length alone that gets this link refused.
    EXPECT_FALSE(check_link("https://soundcloud.com/" + std::string(600, 'a')).link);
}

TEST(MusicSync, ProjectsWhilePlayingAndStopsAtTheEnd) {
    // The values are playing, position, duration and the moment the position was taken. Five
    // seconds later the position is 30 + 5 = 35.
    const Sync s{true, 30, 40, 1'000'000};
    EXPECT_DOUBLE_EQ(s.position_at(1'000'000 + 5'000), 35);
    // 30 + 15 would be 45, past the 40-second track, so the result stops at 40.
    EXPECT_DOUBLE_EQ(s.position_at(1'000'000 + 15'000), 40);  // not 45
    EXPECT_DOUBLE_EQ(s.position_at(1'000'000 - 5'000), 30);   // never backwards
    const Sync paused{false, 30, 40, 1'000'000};
    // While paused the elapsed time is ignored and the stored position stands.
    EXPECT_DOUBLE_EQ(paused.position_at(1'000'000 + 15'000), 30);
}

Entry track(double seconds, std::int64_t user = 7) {
    Entry e;
    // Dereferencing needs a link that passes the check, as this fixed one does. A length of 0
    // stands for unknown.
    e.link = *check_link("https://youtu.be/zcSunRise01").link;
    e.title = "t";
    e.duration = seconds;
    e.user_id = user;
    return e;
}

TEST(MusicRoom, QueuesPlaysInOrderAndEndsOnlyWhenDue) {
    Room r;
    const std::int64_t t0 = 1'000'000;
    // add() returns true when the entry starts playing at once, which happens in an idle room, and
    // false when it joins the queue.
    EXPECT_TRUE(r.add(track(10), t0));
    EXPECT_FALSE(r.add(track(20), t0));
    EXPECT_FALSE(r.add(track(30), t0));
    EXPECT_EQ(r.queue().size(), 2u);
    EXPECT_FALSE(r.finish_is_due(t0 + 2'000));
    EXPECT_FALSE(r.finish_is_due(t0 + 7'000));
    // For a 10-second track a report counts from 8 s on but not at 7 s, which forgives clients
    // that finish slightly early.
    EXPECT_TRUE(r.finish_is_due(t0 + 8'000));  // within the tolerance of the end
    r.control(false, 3, std::nullopt, t0 + 3'000);
    EXPECT_FALSE(r.finish_is_due(t0 + 60'000)) << "a paused track does not run out";
    // advance() moves on without asking whether the end is due, and the new track plays although
    // the old one was paused.
    ASSERT_TRUE(r.advance(t0 + 60'000));
    EXPECT_DOUBLE_EQ(r.active()->duration, 20);
    EXPECT_TRUE(r.sync().playing);
    const auto last = r.queue().front().id;
    // Jumping takes the entry out of the queue and makes it active, so the same id cannot be found
    // a second time below.
    EXPECT_TRUE(r.jump(last, t0 + 61'000));
    EXPECT_EQ(r.active()->id, last);
    EXPECT_TRUE(r.queue().empty());
    EXPECT_FALSE(r.jump(last, t0));
    // With an empty queue advance() reports false and clears the active track, which leaves the
    // room idle.
    EXPECT_FALSE(r.advance(t0 + 62'000));
    EXPECT_TRUE(r.idle());
}

TEST(MusicRoom, LearnsAnUnknownLengthOnce) {
    Room r;
    r.add(track(0), 0);
    EXPECT_TRUE(r.finish_is_due(0)) << "without a length any report ends it";
    r.learn_duration(100);
    // The first length learned stays. If a later report could replace it, 5 seconds would make the
    // track due far too early.
    r.learn_duration(5);
    EXPECT_DOUBLE_EQ(r.sync().duration, 100);
    EXPECT_FALSE(r.finish_is_due(1'000));
}

TEST(MusicPlaylists, CleansTracksAndKeepsTheLimits) {
    auto music = clean_tracks(PlaylistKind::music,
                              json::parse(R"j([{"url":" https://youtu.be/x ","title":"  "},
                                              {"url":"javascript:alert(1)"},{"title":"no url"}])j"));
    ASSERT_TRUE(music);
    // Bad entries are dropped one by one: the script URL and the entry without a URL vanish, and
    // the first survives with its URL trimmed and its blank title replaced. Input that is not an
    // array is refused whole.
    ASSERT_EQ(music->size(), 1u);
    EXPECT_EQ((*music)[0]["url"], "https://youtu.be/x");
    EXPECT_EQ((*music)[0]["title"], "Untitled track");
    EXPECT_FALSE(clean_tracks(PlaylistKind::music, json::object()));

    std::vector<json> list;
    std::vector<json> more(600, (*music)[0]);
    // The return value is the number added: 500 of the 600 fit. All are identical, so a music list
    // accepts duplicates.
    EXPECT_EQ(append_tracks(PlaylistKind::music, list, more), 500u);

    std::vector<json> songs;
    auto song = clean_track(PlaylistKind::karaoke, json{{"videoId", "zcKarOke001"}});
    ASSERT_TRUE(song);
    EXPECT_EQ((*song)["title"], "Untitled song");
    EXPECT_EQ((*song)["embeddable"], true);
    // Unlike music, a karaoke list takes the same video once, so the second copy adds nothing.
    EXPECT_EQ(append_tracks(PlaylistKind::karaoke, songs, {*song, *song}), 1u);
    EXPECT_FALSE(clean_track(PlaylistKind::karaoke, json{{"videoId", "short"}}));

    EXPECT_FALSE(playlist_name(json("   ")));
    // 81 characters are too many. The blank name above is refused because nothing is left after
    // trimming.
    EXPECT_FALSE(playlist_name(json(std::string(81, 'a'))));
    EXPECT_EQ(*playlist_name(json("  Mix ")), "Mix");
}

}  // namespace
}  // namespace zc::music
