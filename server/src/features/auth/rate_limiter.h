#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace zc {

// Counts events per key in a sliding window: once `max_events` fall inside `window_ms`, the
// key is held until the oldest of them leaves the window. Event-loop thread only.
class SlidingWindowLimiter {
public:
    SlidingWindowLimiter(int max_events, std::int64_t window_ms)
        : max_(max_events), window_(window_ms) {}

    // Milliseconds until the key may act again; 0 when it may act now.
    std::int64_t blocked_for(const std::string& key, std::int64_t now);
    // Records an event; answers how many remain before the key is held (0: held now).
    int record(const std::string& key, std::int64_t now);
    void reset(const std::string& key) { events_.erase(key); }
    int max_events() const { return max_; }

private:
    void prune(std::deque<std::int64_t>& times, std::int64_t now) const;
    void sweep(std::int64_t now);

    int max_;
    std::int64_t window_;
    std::unordered_map<std::string, std::deque<std::int64_t>> events_;
    std::size_t records_since_sweep_ = 0;
};

// Seconds, rounded up, for a `retryAfter` answer.
inline std::int64_t retry_after_seconds(std::int64_t ms) { return (ms + 999) / 1000; }

}  // namespace zc
