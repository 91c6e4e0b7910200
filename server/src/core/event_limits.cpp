#include "core/event_limits.h"

#include <iterator>

namespace zc {
namespace {

constexpr std::int64_t reread_ms = 5000;

}  // namespace

const std::map<std::string, EventBudget>& EventLimiter::defaults() {
    // Enough that nobody who uses the product by hand meets them; they stop scripts that flood.
    static const std::map<std::string, EventBudget> table = {
        {"messages", {30, 10'000}},       // send-message (its own rule keeps 8 stored a 10 s)
        {"whispers", {20, 10'000}},       // whisper-message, delete-whisper
        {"edits", {20, 10'000}},          // edit-message, delete-message
        {"reactions", {30, 10'000}},      // toggle-reaction
        {"typing", {30, 10'000}},         // typing
        {"marks", {120, 10'000}},         // mark-read and the notification marks
        {"preferences", {60, 10'000}},    // set-preference
        {"profile", {30, 10'000}},        // bio, picture, shape, status, privacy
        {"renames", {10, 60'000}},        // rename-user, remove-display-name
        {"social", {30, 10'000}},         // friend requests, blocks, ignores
        {"dm", {30, 10'000}},             // starting, deleting and buzzing DMs
        {"rooms", {20, 10'000}},          // creating, renaming, deleting rooms and the like
        {"moderation", {120, 10'000}},    // staff actions in rooms, roles and members
        {"reports", {10, 60'000}},        // submit-report
        {"purchases", {30, 10'000}},      // wallet purchases, gifts and displays
        {"announcements", {10, 60'000}},  // staff announcements
        {"remote_control", {6, 60'000}},  // remote-control-request
        {"music", {60, 10'000}},          // room music: shares, searches, player reports
    };
    return table;
}

std::optional<EventBudget> EventLimiter::parse(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() || slash > 6 ||
        text.size() - slash - 1 > 5)
        return std::nullopt;
    const std::string count = text.substr(0, slash), seconds = text.substr(slash + 1);
    if (count.find_first_not_of("0123456789") != std::string::npos ||
        seconds.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int n = std::stoi(count);
    const int s = std::stoi(seconds);
    if (n < 1 || n > 100'000 || s < 1 || s > 86'400) return std::nullopt;
    return EventBudget{n, s * 1000LL};
}

EventBudget EventLimiter::budget(const std::string& name) {
    const auto now = clock_.now_ms();
    auto it = cache_.find(name);
    if (it != cache_.end() && now - it->second.read_at < reread_ms) return it->second.budget;
    EventBudget b{};
    if (auto d = defaults().find(name); d != defaults().end()) b = d->second;
    if (auto text = read_("rate_limit_" + name))
        if (auto set = parse(*text)) b = *set;
    cache_[name] = {b, now};
    return b;
}

std::optional<EventLimiter::Refusal> EventLimiter::take(std::int64_t user_id,
                                                        const std::string& name) {
    const EventBudget b = budget(name);
    if (b.count <= 0) return std::nullopt;  // a budget nobody defined limits nothing
    const auto now = clock_.now_ms();
    // Users who went quiet must not pile up for ever.
    if (++takes_since_sweep_ >= 8192) {
        takes_since_sweep_ = 0;
        for (auto it = events_.begin(); it != events_.end();)
            it = it->second.empty() || now - it->second.back() >= 86'400'000 ? events_.erase(it)
                                                                             : std::next(it);
    }
    auto& times = events_[std::to_string(user_id) + ":" + name];
    while (!times.empty() && now - times.front() >= b.window_ms) times.pop_front();
    if (static_cast<int>(times.size()) >= b.count) {
        if (name == "messages")
            return Refusal{"You are sending messages too fast. Slow down.", false};
        return Refusal{"You are doing that too fast. Slow down.", name == "typing"};
    }
    times.push_back(now);
    return std::nullopt;
}

}  // namespace zc
