/*
 * Checks when remote control may start and that each session's end is announced once. The gate
 * reads a fake clock that the tests advance by hand, and a counter records its end callbacks. A
 * session needs a recent click in the same window, and that click is used up by starting.
 */
#include "core/remote_input_gate.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

constexpr const char* needs_click =
    "Remote control starts only from your click on Accept in this window";

// The callbacks capture this, so a Gate has to stay where it was constructed.
struct Gate {
    std::int64_t now = 1000;
    int releases = 0;
    RemoteInputGate gate{[this] { return now; }};
    Gate() {
        gate.on_end([this] { ++releases; });
    }
};

TEST(RemoteInputGate, OpensOnlyRightAfterTheUsersClickInTheSameWindow) {
    struct Case {
        const char* clicked;  // window of the click, "" for none
        std::int64_t wait_ms;
        bool opens;
    };
    // The limit is inclusive: a click at 1000 still opens at 1000 + gesture_ms, but not one
    // millisecond later.
    const Case cases[] = {{"", 0, false},
                          {"room-a", 0, true},
                          {"room-a", RemoteInputGate::gesture_ms, true},
                          {"room-a", RemoteInputGate::gesture_ms + 1, false},
                          {"main", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clicked) + " +" + std::to_string(c.wait_ms));
        Gate g;
        if (*c.clicked) g.gate.note_gesture(c.clicked);
        g.now += c.wait_ms;
        const auto why = g.gate.begin("room-a");
        // begin() returns the reason for a refusal, so an empty result means the session is open.
        EXPECT_EQ(!why, c.opens);
        if (why) EXPECT_EQ(*why, needs_click);
        EXPECT_EQ(g.gate.live_for("room-a"), c.opens);
    }
}

TEST(RemoteInputGate, EveryEndReleasesOnceAndTheClickIsSpent) {
    Gate g;
    g.gate.note_gesture("room-a");
    ASSERT_FALSE(g.gate.begin("room-a"));
    EXPECT_FALSE(g.gate.begin("room-a"));  // already live: nothing new
    // Clicks while a session is live do not count; another window cannot take over.
    g.gate.note_gesture("room-b");
    EXPECT_EQ(g.gate.begin("room-b"), "Another window is already being controlled");
    EXPECT_FALSE(g.gate.end("room-b"));
    EXPECT_EQ(g.releases, 0);
    EXPECT_TRUE(g.gate.end("room-a"));
    EXPECT_EQ(g.releases, 1);
    EXPECT_FALSE(g.gate.end("room-a"));
    EXPECT_EQ(g.releases, 1);
    EXPECT_EQ(g.gate.begin("room-a"), needs_click);
    // The click in room-b came while room-a was live, so it does not count afterwards either.
    EXPECT_EQ(g.gate.begin("room-b"), needs_click);

    // A click in a window that then closes opens nothing; shutdown ends what is live.
    g.gate.note_gesture("room-c");
    g.gate.end("room-c");
    EXPECT_EQ(g.gate.begin("room-c"), needs_click);
    g.gate.note_gesture("room-c");
    ASSERT_FALSE(g.gate.begin("room-c"));
    g.gate.end_any();
    EXPECT_FALSE(g.gate.live_for("room-c"));
    // Ending room-c before it was live added no release; end_any() accounts for the second.
    EXPECT_EQ(g.releases, 2);
}

}  // namespace
}  // namespace zc
