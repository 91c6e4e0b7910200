/*
 * Lets one window at a time hold a control session. note_gesture records a window and a time,
 * begin trades that record for the session, and end or end_any closes it and runs the release
 * callback, with one mutex guarding the shared state.
 */
#include "core/remote_input_gate.h"

namespace zc {

void RemoteInputGate::on_end(std::function<void()> release) {
    std::lock_guard lock(mutex_);
    release_ = std::move(release);
}

void RemoteInputGate::note_gesture(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (session_) return;
    gesture_label_ = label;
    gesture_at_ = clock_();
}

std::optional<std::string> RemoteInputGate::begin(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (session_) {
        if (*session_ == label) return std::nullopt;
        return "Another window is already being controlled";
    }
    // The click must come from the same window and be 0 to 3000 ms old, both ends included; 3001
    // ms is too late.
    const bool fresh = gesture_at_ && gesture_label_ == label && clock_() - *gesture_at_ >= 0 &&
                       clock_() - *gesture_at_ <= gesture_ms;
    if (!fresh) return "Remote control starts only from your click on Accept in this window";
    gesture_at_.reset();
    session_ = label;
    return std::nullopt;
}

bool RemoteInputGate::live_for(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return session_ && *session_ == label;
}

void RemoteInputGate::finish(std::unique_lock<std::mutex>& lock) {
    session_.reset();
    gesture_at_.reset();
    // The callback is copied under the lock and run after unlocking, so it can call back into the
    // gate without deadlock.
    auto release = release_;
    lock.unlock();
    if (release) release();
}

bool RemoteInputGate::end(const std::string& label) {
    std::unique_lock lock(mutex_);
    if (!session_ || *session_ != label) {
        // A click in a window that goes away cannot open anything later.
        if (gesture_label_ == label) gesture_at_.reset();
        return false;
    }
    finish(lock);
    return true;
}

void RemoteInputGate::end_any() {
    std::unique_lock lock(mutex_);
    if (session_) finish(lock);
}

}  // namespace zc
