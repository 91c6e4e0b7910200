// Tickets for server pages opened in the system browser: spent on first use, dead after a minute,
// and the page's session ends with the sign-in it came from.
#include "core/page_tickets.h"

#include <gtest/gtest.h>

#include "test_context.h"

namespace zc {
namespace {

// Signs one user in before each test, on a fake clock that moves only when the test advances it.
// The tests issue a ticket for that user, redeem it for a page session token and check that token
// with the accounts.
class PageTicketsTest : public ::testing::Test {
protected:
    test::TestContext t;
    // Uses the database of t, so it has to be declared after it: members are built in this order
    // and destroyed in reverse.
    PageTickets tickets{*t.db};
    std::string sign_in_token;
    AuthUser user;

    void SetUp() override {
        const auto id = t.make_user("mara");
        sign_in_token = t.accounts->issue_token(id);
        // Taken from validate() and not filled in by hand, because issue() gets just this user and
        // the time, never the token.
        user = t.accounts->validate(sign_in_token)->user;
    }
    std::int64_t now() const { return t.clock.now_ms(); }
};

TEST_F(PageTicketsTest, TradedOnceForASessionOfTheSameUser) {
    const auto ticket = tickets.issue(user, now());
    EXPECT_NE(ticket, sign_in_token);
    EXPECT_FALSE(t.accounts->validate(ticket)) << "a ticket is no bearer token";
    const auto page = tickets.redeem(ticket, now());
    ASSERT_TRUE(page);
    const auto v = t.accounts->validate(*page);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->user.id, user.id);
    EXPECT_NE(*page, sign_in_token);
    EXPECT_FALSE(tickets.redeem(ticket, now())) << "spent";
}

TEST_F(PageTicketsTest, RefusedOnceAMinuteHasPassedAndSpentEvenThen) {
    const auto ticket = tickets.issue(user, now());
    const auto fresh = tickets.issue(user, now());
    // One millisecond before the end a ticket still works, and exactly at the lifetime it is
    // refused. The empty table afterwards shows that the refused ticket was deleted as well as the
    // redeemed one.
    t.clock.advance(PageTickets::ticket_lifetime_ms - 1);
    EXPECT_TRUE(tickets.redeem(fresh, now()));
    t.clock.advance(1);
    EXPECT_FALSE(tickets.redeem(ticket, now()));
    EXPECT_EQ(t.db->query_int("SELECT COUNT(*) FROM page_tickets"), 0);
}

TEST_F(PageTicketsTest, EndsWithTheSignInItCameFrom) {
    // Left unredeemed on purpose: signing out must end the open page session and also make tickets
    // that are still waiting useless.
    const auto before_sign_out = tickets.issue(user, now());
    const auto page = tickets.redeem(tickets.issue(user, now()), now());
    ASSERT_TRUE(page);
    ASSERT_TRUE(t.accounts->revoke(sign_in_token));
    EXPECT_FALSE(t.accounts->validate(*page)) << "the page's session ended with the sign-in";
    EXPECT_FALSE(tickets.redeem(before_sign_out, now()));
}

TEST_F(PageTicketsTest, UnknownAndMalformedTicketsAreRefused) {
    // The last one is a random token that was never issued as a ticket, so it is refused for being
    // unknown and not for its shape.
    for (const std::string& bad :
         std::vector<std::string>{"", "0", std::string(300, 'a'), Accounts::random_token()})
        EXPECT_FALSE(tickets.redeem(bad, now())) << bad.size();
}

TEST_F(PageTicketsTest, ThePageSessionNeverOutlivesTheSignIn) {
    // Leaves the sign-in one minute to live. The page session opened now must end with it and not
    // start a full lifetime of its own.
    t.clock.advance(Accounts::session_lifetime_ms - 60 * 1000);
    const auto page = tickets.redeem(tickets.issue(user, now()), now());
    ASSERT_TRUE(page);
    t.clock.advance(60 * 1000);
    EXPECT_FALSE(t.accounts->validate(*page));
}

}  // namespace
}  // namespace zc
