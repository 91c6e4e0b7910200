#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/clock.h"

namespace zc {

// How often one user may send the events of one budget: `count` in `window_ms`.
struct EventBudget {
    int count = 0;
    std::int64_t window_ms = 0;
};

// One limiter per user for every socket event that writes or fans out. Features name the budget
// of each such event (`FeatureRegistry::limit_events`); the budgets come from the server
// settings "rate_limit_<budget>" as "COUNT/SECONDS" (such as "8/10"), else from the defaults
// below. Event-loop thread only.
class EventLimiter {
public:
    using SettingReader = std::function<std::optional<std::string>(const std::string& key)>;

    struct Refusal {
        std::string text;
        bool silent = false;  // typing and the like: dropped without a word
    };

    EventLimiter(SettingReader read, const Clock& clock) : read_(std::move(read)), clock_(clock) {}

    // The budget names and their defaults.
    static const std::map<std::string, EventBudget>& defaults();
    // "COUNT/SECONDS" with COUNT 1..100000 and SECONDS 1..86400, or nothing.
    static std::optional<EventBudget> parse(const std::string& text);

    // Counts one event of `budget` for the user; a refusal when the budget is spent. Refused
    // events are not counted, so a flood does not push the user's window ever further.
    std::optional<Refusal> take(std::int64_t user_id, const std::string& budget);
    // The budget in force (the setting, read again every few seconds, or the default).
    EventBudget budget(const std::string& name);

private:
    SettingReader read_;
    const Clock& clock_;
    struct Cached {
        EventBudget budget;
        std::int64_t read_at = 0;
    };
    std::unordered_map<std::string, Cached> cache_;
    std::unordered_map<std::string, std::deque<std::int64_t>> events_;  // "user:budget"
    std::size_t takes_since_sweep_ = 0;
};

}  // namespace zc
