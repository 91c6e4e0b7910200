/*
 * Covers the trivia game from its text rules up to whole rounds played in a room. The first tests
 * call answer matching, hints, the question bank and the file parser directly. The others start a
 * game through its events and answer with ordinary chat messages, since a guess is just a message
 * with the right text. The fake clock drives hints, time-outs and the gaps between questions, and
 * the tests read the result from the state sent to a user and from the announcements in the chat.
 */
#include "features/trivia/trivia.h"

#include <gtest/gtest.h>

#include "../unit/room_fixture.h"
#include "features/trivia/rules.h"

namespace zc {
namespace {

using trivia::Question;

TEST(TriviaRules, AnswersMatchIgnoringCaseArticlesAndPunctuation) {
    // The fields are category, question, accepted answers and hint, in that order.
    const Question q{"entertainment", "Which band sang Hey Jude?", {"beatles", "the beatles"}, ""};
    struct Case {
        const char* guess;
        bool right;
    } cases[] = {
        {"Beatles", true},       {"the Beatles!", true}, {"  THE   beatles  ", true},
        {"beatle", false},       {"the", false},         {"", false},
        {"beatles rock", false}, {"The.Beatles", true},
    };
    for (const auto& c : cases) EXPECT_EQ(trivia::is_correct(q, c.guess), c.right) << c.guess;
    EXPECT_TRUE(trivia::is_correct({"x", "?", {"Café"}, ""}, "café"));
    // Accents are not folded: "cafe" and "Café" differ.
    EXPECT_FALSE(trivia::is_correct({"x", "?", {"Café"}, ""}, "cafe"));
}

TEST(TriviaRules, HintsAndTheBank) {
    // A hint written with the question wins. Without one it is built from the first answer: each
    // word keeps its first letter, the other letters become underscores, and two blanks part the
    // words.
    EXPECT_EQ(trivia::hint_of({"x", "?", {"Tokyo"}, "Populated since 1457"}),
              "Populated since 1457");
    EXPECT_EQ(trivia::hint_of({"x", "?", {"New York"}, ""}), "N _ _  Y _ _ _");
    for (const auto& cat : trivia::category_values()) {
        const auto questions = trivia::bank(cat);
        // The bank has nothing under "custom", so that category is left out of the minimum of
        // five.
        if (cat == "custom") {
            EXPECT_TRUE(questions.empty());
            continue;
        }
        EXPECT_GE(questions.size(), 5u) << cat;
        for (const auto& q : questions) {
            EXPECT_FALSE(q.answers.empty()) << q.question;
            // Every stored question must accept its own first answer once both are normalised, or
            // nobody could win it.
            EXPECT_TRUE(trivia::is_correct(q, q.answers.front())) << q.question;
        }
    }
}

TEST(TriviaRules, QuestionFiles) {
    // The heading row is not counted as a question, and both kinds of line ending work. Semicolons
    // separate answers, a doubled quote inside quotes stands for one, and a row may stop after the
    // answers: its category then becomes "custom".
    const auto good = trivia::parse_batch(
        "question,answers,hint,category\n"
        "\"What is the capital of Japan?\",\"Tokyo\",Populated since 1457,Geography\n"
        "\"Name two primary colors\",\"red;blue;yellow\",Think paint,General\r\n"
        "\"Commas, \"\"quotes\"\" and all\",yes\n");
    ASSERT_FALSE(good.error);
    ASSERT_EQ(good.questions.size(), 3u);
    EXPECT_TRUE(good.errors.empty());
    EXPECT_EQ(good.questions[1].answers, (std::vector<std::string>{"red", "blue", "yellow"}));
    EXPECT_EQ(good.questions[0].category, "Geography");
    EXPECT_EQ(good.questions[2].question, "Commas, \"quotes\" and all");
    EXPECT_EQ(good.questions[2].category, "custom");

    // A bad row costs only itself: Q1 and Q4 are kept, and rows 2 to 5 each give one message. Rows
    // count from 1, and ";;" holds no answer at all.
    const auto mixed = trivia::parse_batch(
        "Q1,a1\n"
        ",missing question\n"
        "no answer,\n"
        "Q2,;;\n"
        "Q3,a,b,c,too many\n"
        "Q4,a4\n");
    EXPECT_EQ(mixed.questions.size(), 2u);
    ASSERT_EQ(mixed.errors.size(), 4u);
    EXPECT_EQ(mixed.errors[0], "Row 2: the question is empty");
    EXPECT_EQ(mixed.errors[3], "Row 5: more than four columns");

    // These faults reject the whole file: an unclosed quote, a zero byte, bytes that are not
    // UTF-8, an empty text and one byte above the limit. The length 6 is given explicitly because
    // a plain literal would end at the zero byte.
    for (const std::string bad :
         {std::string("\"never closed,a\n"), std::string("a,b\0c\n", 6), std::string("\xff\xfe,a"),
          std::string(""), std::string(trivia::max_batch_bytes + 1, 'x')})
        EXPECT_TRUE(trivia::parse_batch(bad).error) << bad.substr(0, 20);
}

struct TriviaFixture : test::RoomFixture {
    TriviaFixture()
        : RoomFixture([](FeatureRegistry& r, ServerContext& ctx) { register_trivia(r, ctx); }) {
        for (const char* name : {"owner", "ann", "ben"}) connect(name);
    }
    // The state is sent as an event and not as the acknowledgement, so the newest one in the
    // recorder is the reply to this request.
    json state(const std::string& who = "owner") {
        send(who, "trivia-get-state", {{"code", code}});
        return sinks[who]->of("trivia-state").back();
    }
    // The answer is looked up by the question's text in the bank, so this works for built-in
    // questions only and returns an empty text for others.
    std::string answer_now() {
        const auto q = state()["currentQuestion"]["question"].get<std::string>();
        for (const auto& cat : trivia::category_values())
            for (const auto& b : trivia::bank(cat))
                if (b.question == q) return b.answers.front();
        return {};
    }
    // Keeps only the game's own announcements, in the order they arrived, each as its type, a
    // colon and its text.
    std::vector<std::string> lines(const std::string& who) {
        std::vector<std::string> out;
        for (const auto& m : sinks[who]->of("new-message"))
            if (m["message"].value("trivia_announcement", false))
                out.push_back(m["message"]["trivia_type"].get<std::string>() + ": " +
                              m["message"]["content"].get<std::string>());
        return out;
    }
};

TEST(TriviaGame, OnlyControllersSteerTheGame) {
    TriviaFixture f;
    f.connect("root", "admin");
    const json start = {{"code", f.code}, {"categories", {"math"}}, {"questionCount", 2}};
    // ann is in the room but neither owns it nor is an administrator, so all five events must fail
    // for her and leave no game running.
    for (const char* event :
         {"trivia-start", "trivia-pause", "trivia-skip", "trivia-end", "trivia-reset-scores"})
        EXPECT_EQ(f.send("ann", event, start)["success"], false) << event;
    EXPECT_FALSE(f.state("ann")["active"]);
    // In turn: no category, an unknown one, a negative count, a count given as text, and "custom"
    // while no questions of that kind were added.
    const json bad[] = {{{"code", f.code}, {"categories", json::array()}},
                        {{"code", f.code}, {"categories", {"astrology"}}},
                        {{"code", f.code}, {"categories", {"math"}}, {"questionCount", -1}},
                        {{"code", f.code}, {"categories", {"math"}}, {"questionCount", "5"}},
                        {{"code", f.code}, {"categories", {"custom"}}}};
    for (const auto& p : bad) EXPECT_EQ(f.send("owner", "trivia-start", p)["success"], false) << p;
    EXPECT_EQ(f.send("root", "trivia-start", start)["success"], true);
    // A second start is refused instead of replacing the running game. The owner may still end it
    // below, although the administrator started it.
    EXPECT_EQ(f.send("owner", "trivia-start", start)["error"], "A trivia game is already running.");
    EXPECT_TRUE(f.state("ann")["active"]);
    EXPECT_EQ(f.send("owner", "trivia-end", {{"code", f.code}})["success"], true);
}

TEST(TriviaGame, TheFirstRightAnswerScoresThenHintAndTimeOutFollowTheClock) {
    TriviaFixture f;
    ASSERT_EQ(f.send("owner", "trivia-start",
                     {{"code", f.code}, {"categories", {"math"}}, {"questionCount", 2}})["success"],
              true);
    EXPECT_EQ(f.sinks["ann"]->of("trivia-active").back()["active"], true);
    auto s = f.state("ann");
    EXPECT_EQ(s["currentQuestion"]["questionIndex"], 0);
    EXPECT_EQ(s["currentQuestion"]["totalQuestions"], 2);
    EXPECT_EQ(s["currentQuestion"]["hint"], "");
    EXPECT_EQ(s["roundEnd"], f.t.clock.now_ms() + 120'000);

    // The answer is fetched before anyone guesses, because it depends on the question being open.
    const auto answer = f.answer_now();
    ASSERT_FALSE(answer.empty());
    f.send("ben", "send-message", {{"code", f.code}, {"content", "no idea"}});
    f.send("ann", "send-message", {{"code", f.code}, {"content", answer}});
    f.send("ben", "send-message", {{"code", f.code}, {"content", answer}});  // too late
    s = f.state("ann");
    EXPECT_EQ(s["scores"].size(), 1u);
    EXPECT_EQ(s["scores"][std::to_string(f.id_of("ann"))]["score"], 1);
    // Between two questions no round is running, so there is no end time to show.
    EXPECT_TRUE(s["roundEnd"].is_null());
    json win;
    // Ordinary messages lack the type field and fall back to an empty text. If no win was
    // announced, `win` stays null and the check below fails.
    for (const auto& m : f.sinks["ben"]->of("new-message"))
        if (m["message"].value("trivia_type", "") == "win") win = m["message"];
    EXPECT_EQ(win["trivia_winner_id"], f.id_of("ann"));

    // The next question after the gap; nobody answers it.
    f.t.clock.advance(5'000);
    EXPECT_EQ(f.state()["currentQuestion"]["questionIndex"], 1);
    // A round lasts 120,000 ms and the hint comes halfway: nothing at 59,999, the hint at 60,000.
    // Another 60,000 ends the round, and after the 5,000 gap the game is over, since this was
    // question 2 of 2.
    f.t.clock.advance(59'999);
    EXPECT_EQ(f.state()["currentQuestion"]["hint"], "");
    f.t.clock.advance(1);
    EXPECT_NE(f.state()["currentQuestion"]["hint"], "");
    f.t.clock.advance(60'000);
    f.t.clock.advance(5'000);
    EXPECT_FALSE(f.state("ben")["active"]);
    EXPECT_EQ(f.sinks["ben"]->of("trivia-active").back()["active"], false);
    const auto said = f.lines("ben");
    // This has to stop the test, because the size is unsigned and subtracting 3 from a shorter
    // list would wrap around.
    ASSERT_GE(said.size(), 6u);
    // A result of 0 from rfind with position 0 means the text starts with that prefix.
    EXPECT_EQ(said.front().rfind("started: ", 0), 0u);
    EXPECT_NE(said[said.size() - 3].find("Hint:"), std::string::npos);
    EXPECT_NE(said[said.size() - 2].find("Time's up!"), std::string::npos);
    EXPECT_EQ(said.back().rfind("gameover: ", 0), 0u);
    EXPECT_NE(said.back().find("ann"), std::string::npos);

    // Scores carry over to the next game, until a controller resets them.
    f.send("owner", "trivia-start", {{"code", f.code}, {"categories", {"scramble"}}});
    EXPECT_EQ(f.state()["scores"][std::to_string(f.id_of("ann"))]["score"], 1);
    EXPECT_EQ(f.state()["currentQuestion"]["totalQuestions"], 6);  // all the category has
    f.send("owner", "trivia-reset-scores", {{"code", f.code}});
    EXPECT_TRUE(f.state()["scores"].empty());
}

TEST(TriviaGame, APausedRoundKeepsItsTimeAndTakesNoAnswers) {
    TriviaFixture f;
    // A count of 0 starts a game without an end, reported as "infinite" in the state.
    f.send("owner", "trivia-start",
           {{"code", f.code}, {"categories", {"math"}}, {"questionCount", 0}});
    // This uses up 100,000 of the round's 120,000 ms, leaving 20,000.
    f.t.clock.advance(100'000);
    const auto answer = f.answer_now();
    f.send("owner", "trivia-pause", {{"code", f.code}});
    // The pause is longer than a whole round, so a clock that kept running would have ended the
    // question.
    f.t.clock.advance(500'000);
    f.send("ann", "send-message", {{"code", f.code}, {"content", answer}});
    auto s = f.state();
    EXPECT_TRUE(s["paused"]);
    EXPECT_TRUE(s["scores"].empty());
    EXPECT_TRUE(s["currentQuestion"]["infinite"]);
    f.send("owner", "trivia-resume", {{"code", f.code}});
    // The end time is set anew from the moment of resuming, with the 20,000 ms that were left. The
    // question is unchanged, so the answer ignored during the pause scores now.
    EXPECT_EQ(f.state()["roundEnd"], f.t.clock.now_ms() + 20'000);
    f.send("ann", "send-message", {{"code", f.code}, {"content", answer}});
    EXPECT_EQ(f.state()["scores"].size(), 1u);
}

}  // namespace
}  // namespace zc
