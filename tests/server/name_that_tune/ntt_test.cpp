/*
 * Plays the guessing game as its users do: controllers send ntt events, members type guesses as
 * ordinary chat messages, and the fake clock drives hints, time limits and the gap between rounds.
 * The first test covers just the matching of a guess with a title. The others start a game through
 * the fixture and read what each user's sink received. The rule behind many of the checks is that
 * the song's name reaches controllers but not players until its round is over.
 */
#include <gtest/gtest.h>

#include "../unit/room_fixture.h"
#include "features/music/music.h"
#include "features/name_that_tune/name_that_tune.h"
#include "features/name_that_tune/rules.h"

namespace zc {
namespace {

TEST(NttRules, GuessesNameTheSongIgnoringCaseExtrasAndTheArtist) {
    // A guess may have words around the title, as in "is it neon rain?", but the words must match
    // whole, so "neon rainbow" fails. Text in brackets, an artist before the dash, a "ft." part
    // and a leading "The" are not required. A very short title is stricter: "let's go" does not
    // win "Go".
    struct Case {
        const char* title;
        const char* guess;
        bool right;
    } cases[] = {
        {"Neon Rain", "neon rain", true},
        {"Neon Rain", "NEON RAIN!!", true},
        {"Neon Rain", "is it neon rain?", true},
        {"Neon Rain", "neon", false},
        {"Neon Rain", "neon rainbow", false},
        {"City Beat (Official Video)", "city beat", true},
        {"City Beat (Official Video)", "official video", false},
        {"Luma Vale - Neon Rain [HD]", "Neon Rain", true},
        {"Luma Vale - Neon Rain [HD]", "luma vale", false},
        {"The Long Road ft. Someone", "long road", true},
        {"Don't Stop", "dont stop", true},
        {"Go", "let's go", false},
        {"Go", "go", true},
        {"Neon Rain", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ntt::is_right_guess(c.title, c.guess), c.right) << c.title << " / " << c.guess;
    // Each word keeps its first letter and shows an underscore for each further one, with two
    // spaces between words. The bracketed part is left out, or it would give away that it isn't
    // needed.
    EXPECT_EQ(ntt::hint_of("Neon Rain (Audio)"), "N _ _ _  R _ _ _");
}

struct NttFixture : test::RoomFixture {
    NttFixture()
        : RoomFixture([](FeatureRegistry& r, ServerContext& ctx) {
              register_music(r, ctx);
              register_name_that_tune(r, ctx);
          }) {
        // These three are in the room before each test starts, so their sinks also hold the events
        // from the start of the game.
        for (const char* name : {"owner", "ann", "ben"}) connect(name);
    }
    static json song(const char* id, const char* title) {
        return {{"videoId", id}, {"title", title}, {"channel", ""}, {"thumbnail", ""}};
    }
    json start(json extra = json::object()) {
        json p = song("zcNeonRain2", "Neon Rain");
        p["code"] = code;
        // The extra fields overwrite the defaults, so a test can add a setting or spoil a single
        // field of an otherwise valid request.
        p.update(extra);
        return send("owner", "ntt-start", p);
    }
    json state() {
        // The state comes back as an event, not in the reply, so a fresh one is requested and the
        // newest is read. Events from earlier steps would be out of date.
        send("owner", "ntt-get-state", {{"code", code}});
        return sinks["owner"]->of("ntt-state").back();
    }
    void say(const std::string& who, const std::string& text) {
        send(who, "send-message", {{"code", code}, {"content", text}});
    }
    std::vector<std::string> lines(const std::string& who) {
        std::vector<std::string> out;
        for (const auto& m : sinks[who]->of("new-message"))
            if (m["message"].value("ntt_announcement", false))
                out.push_back(m["message"]["ntt_type"].get<std::string>() + ": " +
                              m["message"]["content"].get<std::string>());
        return out;
    }
    // Whether anything the socket received so far names the song.
    bool heard(const std::string& who, const std::string& title) {
        // Searching the whole serialised payload finds the title in whatever field it might slip
        // into, nested ones included.
        for (const auto& [name, payload] : sinks[who]->events)
            if (payload.dump().find(title) != std::string::npos) return true;
        return false;
    }
};

TEST(NttGame, OnlyControllersSteerAndMembersNeverGetTheSong) {
    NttFixture f;
    // This user does not own the room but has the admin role, and can therefore control the game
    // as the owner does.
    f.connect("mod", "admin");
    const json code = {{"code", f.code}};
    for (const char* event : {"ntt-get-state", "ntt-skip", "ntt-end", "ntt-pause",
                              "ntt-reset-scores", "ntt-queue-song"})
        EXPECT_EQ(f.send("ann", event, code)["success"], false) << event;
    json ann_start = NttFixture::song("zcNeonRain2", "Neon Rain");
    ann_start["code"] = f.code;
    EXPECT_EQ(f.send("ann", "ntt-start", ann_start)["success"], false);
    // Each entry spoils one field of a valid request. A score given as the text "3" is refused
    // rather than converted. No game may start here, because the next step starts the real one.
    for (const json& bad :
         {json{{"videoId", "short"}}, json{{"title", ""}}, json{{"winScore", 1000}},
          json{{"winScore", "3"}}, json{{"genres", "pop"}}})
        EXPECT_EQ(f.start(bad)["success"], false) << bad;

    ASSERT_EQ(f.start({{"queue", {NttFixture::song("zcHarbour03", "Harbour Lights")}}})["success"],
              true);
    EXPECT_EQ(
        f.sinks["ann"]->of("ntt-active").back(),
        (json{{"channelCode", f.code}, {"active", true}, {"gameMasterId", f.id_of("owner")}}));
    // The room hears the song without its title; the controllers see it.
    EXPECT_EQ(f.sinks["ann"]->of("music-shared").back()["title"], "");
    EXPECT_EQ(f.state()["currentSong"]["title"], "Neon Rain");
    EXPECT_EQ(f.sinks["mod"]->of("ntt-state").back()["currentSong"]["title"], "Neon Rain");
    // Pausing and resuming send more events, so the silence checked below covers those as well as
    // the start.
    EXPECT_EQ(f.send("mod", "ntt-pause", code)["success"], true);
    EXPECT_EQ(f.send("mod", "ntt-resume", code)["success"], true);
    // Players must get no state event at all, since it carries the song, and neither the current
    // nor the queued title may turn up elsewhere.
    for (const char* who : {"ann", "ben"}) {
        EXPECT_TRUE(f.sinks[who]->of("ntt-state").empty()) << who;
        EXPECT_FALSE(f.heard(who, "Neon Rain")) << who;
        EXPECT_FALSE(f.heard(who, "Harbour Lights")) << who;
    }
    // A window entering mid-game learns that a game runs.
    f.connect("cat");
    EXPECT_EQ(f.sinks["cat"]->of("ntt-active").back()["active"], true);
    EXPECT_FALSE(f.heard("cat", "Neon Rain"));
}

TEST(NttGame, TheFirstRightGuessWinsTheRound) {
    NttFixture f;
    // A win score of 2 makes ann win both songs, so the first round can end while the game goes
    // on.
    ASSERT_EQ(f.start({{"winScore", 2},
                       {"queue", {NttFixture::song("zcHarbour03", "Harbour Lights")}}})["success"],
              true);
    f.say("ben", "no idea");
    // The first match closes the round at once, so ben's correct answer right after it scores
    // nothing and only one win event exists.
    f.say("ann", "Neon Rain!");
    f.say("ben", "neon rain");  // too late
    // Scores are keyed by user id, and JSON object keys are strings, so the number has to be
    // converted.
    const auto ann = std::to_string(f.id_of("ann"));
    auto wins = f.sinks["ben"]->of("ntt-round-win");
    ASSERT_EQ(wins.size(), 1u);
    EXPECT_EQ(wins[0]["scores"], (json{{ann, {{"username", "ann"}, {"score", 1}}}}));
    EXPECT_EQ(wins[0]["continuous"], false);
    json win;
    // The win line is picked by its type because guesses and other announcements share the same
    // event.
    for (const auto& m : f.sinks["ben"]->of("new-message"))
        if (m["message"].value("ntt_type", "") == "win") win = m["message"];
    EXPECT_EQ(win["ntt_winner_id"], f.id_of("ann"));
    EXPECT_NE(win["content"].get<std::string>().find("**ann** named it"), std::string::npos);

    // After the gap the queued song plays; its guess reaches the win score and ends the game.
    f.t.clock.advance(4'000);
    EXPECT_EQ(f.state()["currentSong"]["title"], "Harbour Lights");
    // The song left the queue when its round began, so it cannot be played again.
    EXPECT_TRUE(f.state()["queue"].empty());
    // This is ann's second point, which reaches the win score and ends the game without another
    // gap.
    f.say("ann", "harbour lights");
    EXPECT_EQ(f.sinks["ben"]->of("ntt-active").back()["active"], false);
    EXPECT_FALSE(f.state()["active"]);
    // The scores outlive the game, so the final result can still be read once it is inactive.
    EXPECT_EQ(f.state()["scores"][ann]["score"], 2);
    EXPECT_EQ(f.lines("ben").back().rfind("gameover: 🏆 **ann** wins", 0), 0u);
    EXPECT_TRUE(f.sinks["ben"]->of("music-stopped").size() >= 1);
}

TEST(NttGame, TheOneMinuteLimitRevealsTheSongAndAPauseHoldsIt) {
    NttFixture f;
    ASSERT_EQ(f.start({{"timeLimitEnabled", true}})["success"], true);
    // The end is an absolute time on the server's clock, one minute after the start, not a number
    // of seconds left.
    EXPECT_EQ(f.state()["roundEnd"], f.t.clock.now_ms() + 60'000);
    f.t.clock.advance(30'000);
    f.state();
    // The hint arrives halfway through the minute and gives first letters and word lengths, not
    // the title.
    EXPECT_EQ(f.lines("ann").back(), "hint: 💡 Hint: N _ _ _  R _ _ _");
    f.send("owner", "ntt-pause", {{"code", f.code}});
    // Ten minutes of pause must not use up any of the 30 seconds still left in the round.
    f.t.clock.advance(600'000);
    f.say("ann", "neon rain");  // no guesses while paused
    EXPECT_TRUE(f.state()["scores"].empty());
    f.send("owner", "ntt-resume", {{"code", f.code}});
    // One millisecond short of those 30 seconds the round is still open, and the next one closes
    // it exactly on time.
    f.t.clock.advance(29'999);
    EXPECT_TRUE(f.state()["roundEnd"].is_number());
    f.t.clock.advance(1);
    const auto s = f.state();
    // Running out of time ends the round, not the game, so the game stays active while roundEnd
    // becomes null.
    EXPECT_TRUE(s["active"]);
    EXPECT_TRUE(s["roundEnd"].is_null());
    EXPECT_EQ(f.lines("ann").back(),
              "reveal: ⏰ Time's up! Nobody named it in a minute. The song was **Neon Rain**.");
    // The reveal has just printed the answer, so repeating it must not score.
    f.say("ann", "neon rain");  // the round is over
    EXPECT_TRUE(f.state()["scores"].empty());
    // Nothing queued and no continuous play: the game waits for the next song.
    f.t.clock.advance(4'000);
    EXPECT_TRUE(f.state()["currentSong"].is_null());
    EXPECT_EQ(f.send("owner", "ntt-toggle-continuous",
                     {{"code", f.code}, {"continuous", true}})["success"],
              true);
    // Switching continuous play on while the game waits picks a song right away, with no need for
    // another start or skip.
    EXPECT_TRUE(f.state()["currentSong"].is_object());
}

}  // namespace
}  // namespace zc
