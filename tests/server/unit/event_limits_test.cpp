// The per-user event limiter: budgets from settings or defaults, windows on a fake clock.
#include "core/event_limits.h"

#include <gtest/gtest.h>

#include <map>

namespace zc {
namespace {

TEST(EventLimiter, ReadsBudgetsAsCountPerSeconds) {
    const struct {
        const char* text;
        bool ok;
        int count;
        std::int64_t window_ms;
    } cases[] = {
        {"8/10", true, 8, 10'000},
        {"1/1", true, 1, 1000},
        {"100000/86400", true, 100000, 86'400'000},
        {"0/10", false, 0, 0},
        {"5/0", false, 0, 0},
        {"100001/1", false, 0, 0},
        {"5/86401", false, 0, 0},
        {"-1/10", false, 0, 0},
        {"5", false, 0, 0},
        {"/10", false, 0, 0},
        {"5/", false, 0, 0},
        {"5/10/2", false, 0, 0},
        {" 5/10", false, 0, 0},
        {"5.5/10", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto b = EventLimiter::parse(c.text);
        ASSERT_EQ(b.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(b->count, c.count) << c.text;
        EXPECT_EQ(b->window_ms, c.window_ms) << c.text;
    }
}

TEST(EventLimiter, EachUserHasEachBudgetInAWindow) {
    FakeClock clock;
    std::map<std::string, std::string> settings{{"rate_limit_edits", "3/10"},
                                                {"rate_limit_reactions", "not a budget"}};
    EventLimiter limiter(
        [&](const std::string& k) -> std::optional<std::string> {
            auto it = settings.find(k);
            return it == settings.end() ? std::nullopt : std::optional(it->second);
        },
        clock);
    // [user, budget, how many pass before the next is refused]
    const struct {
        std::int64_t user;
        const char* budget;
        int passes;
    } cases[] = {
        {1, "edits", 3},              // the setting
        {2, "edits", 3},              // another user has a budget of their own
        {1, "reactions", 30},         // a bad setting leaves the default
        {1, "messages", 30},          // the default
        {1, "no such budget", 1000},  // limits nothing
    };
    for (const auto& c : cases) {
        for (int i = 0; i < c.passes; ++i)
            ASSERT_FALSE(limiter.take(c.user, c.budget)) << c.budget << " " << i;
        if (c.passes < 1000) {
            auto no = limiter.take(c.user, c.budget);
            ASSERT_TRUE(no) << c.budget;
            EXPECT_FALSE(no->silent);
        }
    }
    EXPECT_EQ(limiter.take(1, "messages")->text, "You are sending messages too fast. Slow down.");
    EXPECT_EQ(limiter.take(1, "edits")->text, "You are doing that too fast. Slow down.");
    for (int i = 0; i < 30; ++i) limiter.take(3, "typing");
    EXPECT_TRUE(limiter.take(3, "typing")->silent);

    // Refusals are not counted: once the window has moved on, the whole budget is back.
    clock.advance(9'999);
    EXPECT_TRUE(limiter.take(1, "edits"));
    clock.advance(1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.take(1, "edits"));
    EXPECT_TRUE(limiter.take(1, "edits"));

    // A changed setting is read again within a few seconds.
    settings["rate_limit_edits"] = "5/10";
    clock.advance(10'000);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter.take(4, "edits")) << i;
    EXPECT_TRUE(limiter.take(4, "edits"));
}

}  // namespace
}  // namespace zc
