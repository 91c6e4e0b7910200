/*
 * Keeps two kinds of in-memory throttle: timestamps per key for a sliding window, and counts of
 * running work per account and address. For the window, blocked_for() asks and record() adds, and
 * both prune the key first so that old events never count. For the gate, each enter() that
 * answered true needs one leave() with the same arguments.
 */
#include "features/auth/rate_limiter.h"

#include <iterator>

namespace zc {

// Relies on `now` not going backwards between calls, since only the front is examined. An event
// exactly `window_` old is dropped, the same moment at which blocked_for() reaches 0.
void SlidingWindowLimiter::prune(std::deque<std::int64_t>& times, std::int64_t now) const {
    while (!times.empty() && times.front() + window_ <= now) times.pop_front();
}

std::int64_t SlidingWindowLimiter::blocked_for(const std::string& key, std::int64_t now) {
    auto it = events_.find(key);
    if (it == events_.end()) return 0;
    prune(it->second, now);
    const auto& times = it->second;
    // With a limit of 3, a window of 100 and events at 10, 20, 30 and 40, index 4 - 3 = 1 picks
    // 20; at time 50 the wait is 20 + 100 - 50 = 70.
    if (static_cast<int>(times.size()) < max_) return 0;
    // Held until enough of the oldest events have left the window to fall under the limit.
    return times[times.size() - max_] + window_ - now;
}

int SlidingWindowLimiter::record(const std::string& key, std::int64_t now) {
    // Keys of addresses and names that stopped trying must not pile up for ever.
    if (++records_since_sweep_ >= 4096) sweep(now);
    auto& times = events_[key];
    prune(times, now);
    // The event is added even when the key is already held, so recording further attempts prolongs
    // the hold.
    times.push_back(now);
    const int left = max_ - static_cast<int>(times.size());
    return left > 0 ? left : 0;
}

void SlidingWindowLimiter::forget_latest(const std::string& key) {
    auto it = events_.find(key);
    if (it == events_.end() || it->second.empty()) return;
    it->second.pop_back();
    if (it->second.empty()) events_.erase(it);
}

// Both limits are checked before any count changes, so a refusal leaves nothing to undo.
bool HashGate::enter(const std::string& account, const std::string& address) {
    if (!account.empty()) {
        auto it = accounts_.find(account);
        if (it != accounts_.end() && it->second >= per_account_) return false;
    }
    auto it = addresses_.find(address);
    if (it != addresses_.end() && it->second >= per_address_) return false;
    if (!account.empty()) ++accounts_[account];
    ++addresses_[address];
    ++total_;
    return true;
}

void HashGate::leave(const std::string& account, const std::string& address) {
    auto drop = [](std::unordered_map<std::string, int>& m, const std::string& key) {
        auto it = m.find(key);
        if (it != m.end() && --it->second <= 0) m.erase(it);
    };
    if (!account.empty()) drop(accounts_, account);
    drop(addresses_, address);
    --total_;
}

void SlidingWindowLimiter::sweep(std::int64_t now) {
    records_since_sweep_ = 0;
    for (auto it = events_.begin(); it != events_.end();) {
        prune(it->second, now);
        it = it->second.empty() ? events_.erase(it) : std::next(it);
    }
}

}  // namespace zc
