#pragma once
// The labels of the windows pinned on top, and the focus rules that keep them above the
// window the user just activated.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/window_ops.h"

namespace zc {

class PinnedWindows {
public:
    void set(const std::string& label, bool pinned);
    void remove(const std::string& label);
    std::vector<std::string> labels() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> labels_;
};

// The command body: records the pin, then sets the window's always-on-top flag (after the
// lock is released, since window calls can raise focus events).
void set_window_pinned(PinnedWindows& pins, WindowOps& ops, const std::string& label, bool pinned);

void on_window_focus_changed(PinnedWindows& pins, WindowOps& ops, const std::string& label,
                             bool focused);
void on_window_destroyed(PinnedWindows& pins, const std::string& label);

// Stand-in state of a secondary running copy; always empty here.
struct SecondaryInstanceState {
    bool present = false;
    unsigned char value[16] = {};
};

}  // namespace zc
