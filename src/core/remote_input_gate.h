#pragma once
// Who may inject input, and for how long. Input from a remote controller reaches the desktop only
// while a session is live, and a session opens only from the window the user just clicked in
// (the consent card's Accept): a page script alone never gets one. The shell reports the user's
// real clicks and the windows that close or reload; the input commands ask before every event.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zc {

class RemoteInputGate {
public:
    using Clock = std::function<std::int64_t()>;  // milliseconds, steady
    // How long after the user's click a session may open.
    static constexpr std::int64_t gesture_ms = 3000;

    explicit RemoteInputGate(Clock clock = steady_ms) : clock_(std::move(clock)) {}

    // Called when the session ends, however it ends: lets go of every held key and button.
    // Runs without the lock held.
    void on_end(std::function<void()> release);

    // The user clicked (or pressed Enter or Space) in the window `label`. While a session is
    // live nothing counts: the controller's own injected clicks must not open another.
    void note_gesture(const std::string& label);
    // Opens the session for `label`: an error text, or nothing once it is live. Uses up the click.
    std::optional<std::string> begin(const std::string& label);
    bool live_for(const std::string& label) const;
    // Ends the session when `label` holds it (its Stop, the other side's end, the window closed
    // or reloaded); answers whether one ended.
    bool end(const std::string& label);
    // Host shutdown.
    void end_any();

    static std::int64_t steady_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    void finish(std::unique_lock<std::mutex>& lock);

    Clock clock_;
    mutable std::mutex mutex_;
    std::function<void()> release_;
    std::optional<std::string> session_;  // the label of the controlled window
    std::string gesture_label_;
    std::optional<std::int64_t> gesture_at_;
};

}  // namespace zc
