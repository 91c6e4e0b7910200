/*
 * Checks which always-on-top, show and focus calls are made when windows are pinned, focused,
 * blurred, unpinned or destroyed, and when the main window is restored or rescued. Every test
 * passes a recording fake where real windows would be and compares its log, so the order of the
 * calls counts as much as their content. The pin set and the windows are separate: PinnedWindows
 * holds labels, while the fake says which of them still exist. Clearing the log between steps
 * limits the next expectation to what came after.
 */
#include "core/pinned_windows.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace zc;

namespace {
// Records every window call; windows exist when listed.
struct FakeWindows : WindowOps {
    std::set<std::string> windows;
    std::map<std::string, bool> visible;
    std::vector<std::string> calls;

    bool exists(const std::string& l) override { return windows.count(l) != 0; }
    // A label with no entry in visible answers nullopt, the query that failed, which differs from
    // a window known to be hidden.
    std::optional<bool> is_visible(const std::string& l) override {
        if (!visible.count(l)) return std::nullopt;
        return visible[l];
    }
    void unminimize(const std::string& l) override { calls.push_back("unminimize " + l); }
    void show(const std::string& l) override { calls.push_back("show " + l); }
    void focus(const std::string& l) override { calls.push_back("focus " + l); }
    void set_always_on_top(const std::string& l, bool on) override {
        calls.push_back("top " + l + (on ? " on" : " off"));
    }
};
using Calls = std::vector<std::string>;
}  // namespace

TEST(PinnedWindows, PinnedWindowStaysAboveTheFocusedOne) {
    FakeWindows w;
    w.windows = {"music-A", "room-B", "cam-C-1"};
    PinnedWindows pins;
    set_window_pinned(pins, w, "music-A", true);
    set_window_pinned(pins, w, "music-A", true);  // twice keeps one label
    EXPECT_EQ(pins.labels(), Calls({"music-A"}));
    EXPECT_EQ(w.calls, Calls({"top music-A on", "top music-A on"}));

    w.calls.clear();
    on_window_focus_changed(pins, w, "room-B", true);
    // The focused room-B is not pinned and gets no call; music-A has its flag dropped and set
    // again, in that order, so it ends on top.
    EXPECT_EQ(w.calls, Calls({"top music-A off", "top music-A on"}));

    w.calls.clear();
    on_window_focus_changed(pins, w, "room-B", false);  // unpinned: flag cleared on blur
    EXPECT_EQ(w.calls, Calls({"top room-B off"}));
}

TEST(PinnedWindows, FocusedPinnedWindowIsSkipped) {
    FakeWindows w;
    w.windows = {"music-A", "cam-C-1"};
    PinnedWindows pins;
    pins.set("music-A", true);
    pins.set("cam-C-1", true);
    on_window_focus_changed(pins, w, "cam-C-1", true);
    // The pinned window that has focus gets a plain on, while the other pinned label gets the off
    // and on pair.
    EXPECT_EQ(w.calls, Calls({"top cam-C-1 on", "top music-A off", "top music-A on"}));

    w.calls.clear();
    on_window_focus_changed(pins, w, "cam-C-1", false);  // pinned and blurred: stays on top
    EXPECT_EQ(w.calls, Calls({"top cam-C-1 on"}));
}

TEST(PinnedWindows, ClosedAndUnpinnedWindowsLeaveTheSet) {
    FakeWindows w;
    w.windows = {"music-A", "room-B"};
    PinnedWindows pins;
    set_window_pinned(pins, w, "music-A", true);
    on_window_destroyed(pins, "music-A");
    EXPECT_TRUE(pins.labels().empty());
    w.calls.clear();
    on_window_focus_changed(pins, w, "room-B", true);
    // Destroying music-A took it out of the set, so focusing room-B finds no label to raise.
    EXPECT_TRUE(w.calls.empty());

    // A label whose window vanished without a destroy event is skipped.
    pins.set("gone-1", true);
    on_window_focus_changed(pins, w, "room-B", true);
    EXPECT_TRUE(w.calls.empty());

    set_window_pinned(pins, w, "room-B", true);
    w.calls.clear();
    set_window_pinned(pins, w, "room-B", false);
    EXPECT_EQ(w.calls, Calls({"top room-B off"}));
    w.calls.clear();
    on_window_focus_changed(pins, w, "room-B", false);
    EXPECT_EQ(w.calls, Calls({"top room-B off"}));
}

TEST(RestoreAndFailsafe, Sequences) {
    FakeWindows w;
    restore_and_focus(w, "main");
    EXPECT_EQ(w.calls, Calls({"unminimize main", "show main", "focus main", "top main off"}));

    struct Case {
        bool exists;
        std::optional<bool> visible;
        Calls expected;
    } cases[] = {
        {false, false, {}},
        {true, false, {"show main", "focus main"}},
        {true, true, {}},          // shown earlier (even if minimized since): nothing
        {true, std::nullopt, {}},  // the question failed: nothing
    };
    for (const auto& c : cases) {
        FakeWindows f;
        if (c.exists) f.windows.insert("main");
        // A nullopt case adds no entry, so the fake reports the failed query; the window itself
        // still exists there.
        if (c.visible) f.visible["main"] = *c.visible;
        main_window_failsafe(f);
        EXPECT_EQ(f.calls, c.expected);
    }
}
