#pragma once
// The window calls that the host's own logic needs, over labels. The shell implements it
// on real windows; tests use a recording fake. Every call ignores a missing window.

#include <optional>
#include <string>

namespace zc {

class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual bool exists(const std::string& label) = 0;
    virtual std::optional<bool> is_visible(const std::string& label) = 0;
    virtual void unminimize(const std::string& label) = 0;
    virtual void show(const std::string& label) = 0;
    virtual void focus(const std::string& label) = 0;
    virtual void set_always_on_top(const std::string& label, bool on) = 0;
};

// Restore from minimized, show, focus, then clear always-on-top; each step regardless of
// the previous one.
void restore_and_focus(WindowOps& ops, const std::string& label);

// The start-up fail-safe: show and focus "main" when it exists and is not visible.
void main_window_failsafe(WindowOps& ops);

}  // namespace zc
