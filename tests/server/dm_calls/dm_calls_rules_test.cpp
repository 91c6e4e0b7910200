/*
 * Checks the filter for call signals and the book of running calls with no server and no real
 * clock, since times go in as plain milliseconds. In the book a ring creates a call, a rebind ties
 * a user to a socket, and a lost socket starts a grace period. expire() then first reports the
 * user as gone and later forgets the call, while next_deadline() says when it next has something
 * to do.
 */
#include <gtest/gtest.h>

#include "features/dm_calls/rules.h"

namespace zc::dm_calls {
namespace {

TEST(DmCallSignals, OnlyTheKindsOwnFieldsPassAndMalformedOnesAreDropped) {
    struct Case {
        const char* kind;
        json payload;
        std::optional<json> out;
    };
    // An empty object means the signal passes without fields, while nullopt means the whole signal
    // is dropped. A bad cancel reason costs just that field, but an empty or 100,001-character sdp
    // costs the signal. An empty ICE candidate string is valid.
    const std::vector<Case> cases = {
        {"accept", {{"sdp", "x"}, {"fromUserId", 3}}, json::object()},
        {"cancel", {{"reason", "timeout"}}, json{{"reason", "timeout"}}},
        {"cancel", {{"reason", "<b>"}}, json::object()},
        {"offer", {{"sdp", "v=0"}, {"extra", 1}}, json{{"sdp", "v=0"}}},
        {"answer", {{"sdp", ""}}, std::nullopt},
        {"answer", {{"sdp", std::string(100'001, 'a')}}, std::nullopt},
        {"ice",
         {{"candidate", {{"candidate", ""}, {"sdpMid", nullptr}}}},
         json{{"candidate", {{"candidate", ""}, {"sdpMid", nullptr}}}}},
        {"ice", {{"candidate", {{"candidate", "c"}, {"sdpMLineIndex", -1}}}}, std::nullopt},
        {"ice", {{"candidate", "a line"}}, std::nullopt},
        {"media", {{"mic", false}}, json{{"mic", false}}},
        {"media", {{"mic", "no"}}, std::nullopt},
        {"script", json::object(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signal_fields(c.kind, c.payload), c.out) << c.kind << " " << c.payload;
    EXPECT_TRUE(valid_call_id("k3j2h1abc"));
    EXPECT_FALSE(valid_call_id("K3"));
    EXPECT_FALSE(valid_call_id(std::string(65, 'a')));
    // Text that is empty or negative falls back to 10,000 ms, while a small positive value such as
    // 5 is raised to the floor of 100.
    EXPECT_EQ(grace_ms(""), 10'000);
    EXPECT_EQ(grace_ms("5"), 100);
    EXPECT_EQ(grace_ms("-1"), 10'000);
}

TEST(DmCallBook, ALostSocketIsAnnouncedOnceAfterTheGraceThenTheCallIsForgotten) {
    CallBook book;
    Call& c = book.ring("dm-1", "abc", 1, "s1", 2, 0);
    // An accepted call no longer runs out as an unanswered ring, so the deadlines below come from
    // the lost socket alone.
    c.accepted = true;
    book.rebind(c, 2, "s2");
    EXPECT_EQ(book.of_user(2), book.find("dm-1"));
    book.socket_lost("s2", 1000);
    // Lost at 1000 with 500 ms of grace gives 1500. At 1499 nothing is reported, and at 1500 the
    // user is.
    EXPECT_EQ(book.next_deadline(500), 1500);
    EXPECT_TRUE(book.expire(1499, 500).gone.empty());
    auto due = book.expire(1500, 500);
    ASSERT_EQ(due.gone.size(), 1u);
    EXPECT_EQ(due.gone[0].socket, "s2");
    EXPECT_EQ(due.gone[0].partner, 1);
    EXPECT_TRUE(book.expire(1600, 500).gone.empty());
    // A rebind after the announcement still keeps the call.
    book.rebind(*book.find("dm-1"), 2, "s3");
    // Binding a new socket clears the loss, so nothing is pending any more.
    EXPECT_FALSE(book.next_deadline(500));
    book.socket_lost("s3", 2000);
    // The second loss is at 2000, its grace ends at 2500, and gone_expiry_ms later the call is
    // dropped. One late expire() passes both points.
    EXPECT_EQ(book.expire(2000 + 500 + gone_expiry_ms, 500).forgotten,
              std::vector<std::string>{"dm-1"});
    EXPECT_EQ(book.of_user(1), nullptr);
}

TEST(DmCallBook, AnUnansweredRingIsForgotten) {
    CallBook book;
    book.ring("dm-1", "abc", 1, "s1", 2, 0);
    // The callee has no bound socket yet: losing one of its windows changes nothing.
    book.socket_lost("s9", 10);
    // The ring began at 0, so its deadline equals ring_expiry_ms. Had the unbound s9 counted as a
    // loss, the answer could have been 510.
    EXPECT_EQ(book.next_deadline(500), ring_expiry_ms);
    EXPECT_TRUE(book.expire(ring_expiry_ms - 1, 500).forgotten.empty());
    EXPECT_EQ(book.expire(ring_expiry_ms, 500).forgotten.size(), 1u);
}

}  // namespace
}  // namespace zc::dm_calls
