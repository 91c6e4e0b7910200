/*
 * Keeps a locked set of pinned labels and applies it to the real windows through WindowOps.
 * Pinning updates the set first and the window second, focus changes read the set to reapply the
 * flag, and destroying a window drops its label.
 */
#include "core/pinned_windows.h"

#include <algorithm>

namespace zc {

void restore_and_focus(WindowOps& ops, const std::string& label) {
    ops.unminimize(label);
    ops.show(label);
    ops.focus(label);
    ops.set_always_on_top(label, false);
}

void main_window_failsafe(WindowOps& ops) {
    if (!ops.exists("main")) return;
    auto visible = ops.is_visible("main");
    // An unknown visibility leaves the window alone; only a definite "hidden" brings it up.
    if (visible && !*visible) {
        ops.show("main");
        ops.focus("main");
    }
}

void PinnedWindows::set(const std::string& label, bool pinned) {
    std::lock_guard lock(mutex_);
    if (pinned)
        labels_.insert(label);
    else
        labels_.erase(label);
}

void PinnedWindows::remove(const std::string& label) { set(label, false); }

std::vector<std::string> PinnedWindows::labels() const {
    std::lock_guard lock(mutex_);
    return {labels_.begin(), labels_.end()};
}

void set_window_pinned(PinnedWindows& pins, WindowOps& ops, const std::string& label, bool pinned) {
    pins.set(label, pinned);
    ops.set_always_on_top(label, pinned);
}

void on_window_focus_changed(PinnedWindows& pins, WindowOps& ops, const std::string& label,
                             bool focused) {
    // Working on a copy means the lock is not held while window calls run.
    const auto list = pins.labels();
    const bool pinned = std::find(list.begin(), list.end(), label) != list.end();
    if (pinned) {
        ops.set_always_on_top(label, true);
        if (!focused) return;
    } else if (!focused) {
        ops.set_always_on_top(label, false);
        return;
    }
    // Reached only when label gained focus. With A and B pinned, focusing C toggles both, while
    // focusing A toggles only B.
    for (const auto& other : list) {
        if (other == label || !ops.exists(other)) continue;
        ops.set_always_on_top(other, false);
        ops.set_always_on_top(other, true);
    }
}

void on_window_destroyed(PinnedWindows& pins, const std::string& label) { pins.remove(label); }

}  // namespace zc
