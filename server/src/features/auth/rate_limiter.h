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
    // Takes back the newest event of the key: an attempt reserved on arrival that succeeded.
    void forget_latest(const std::string& key);
    int max_events() const { return max_; }

private:
    void prune(std::deque<std::int64_t>& times, std::int64_t now) const;
    void sweep(std::int64_t now);

    int max_;
    std::int64_t window_;
    std::unordered_map<std::string, std::deque<std::int64_t>> events_;
    std::size_t records_since_sweep_ = 0;
};

// The password hashes running or queued on the pool, by account and by address. One account or
// one address may hold only a few at once, so that parallel requests can neither race past the
// failure counts nor take the whole pool from everybody else. Event-loop thread only.
class HashGate {
public:
    HashGate(int per_account, int per_address)
        : per_account_(per_account), per_address_(per_address) {}

    // Admits one hash for the pair (an empty account counts against the address only); false
    // when either already holds its share.
    bool enter(const std::string& account, const std::string& address);
    void leave(const std::string& account, const std::string& address);
    int in_flight() const { return total_; }

private:
    int per_account_;
    int per_address_;
    int total_ = 0;
    std::unordered_map<std::string, int> accounts_;
    std::unordered_map<std::string, int> addresses_;
};

// Seconds, rounded up, for a `retryAfter` answer.
inline std::int64_t retry_after_seconds(std::int64_t ms) { return (ms + 999) / 1000; }

}  // namespace zc
