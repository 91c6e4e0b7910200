/*
 * Checks who gets a place in a connection table and who loses one when it is full. The fixture
 * builds a table for four connections in total and three per address, and the tests drive it
 * through open(), which asks for a slot, and through the slot's waiting and busy states. A refused
 * admission shows as a null pointer, and a connection that was pushed out shows as shed_called.
 */
#include "net/connection_table.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zc;

namespace {

// A connection that records being shed and lets go of its slot, as a session does when its
// socket closes.
struct FakeConnection : Sheddable {
    std::optional<ConnectionTable::Slot> slot;
    bool shed_called = false;
    // Resetting the slot here gives the place back at once. The object itself lives on in conns
    // until the test ends, so its destructor would come too late.
    void shed() override {
        shed_called = true;
        slot.reset();
    }
};

struct TableFixture : ::testing::Test {
    std::shared_ptr<ConnectionTable> table =
        std::make_shared<ConnectionTable>(ConnectionTable::Limits{4, 3});
    // Holds every admitted connection, and with it the slot, even where a test drops the pointer
    // that open() returned.
    std::vector<std::shared_ptr<FakeConnection>> conns;

    // Admits one from `address`; null when refused.
    std::shared_ptr<FakeConnection> open(const std::string& address) {
        auto slot = table->admit(address);
        if (!slot) return nullptr;
        auto c = std::make_shared<FakeConnection>();
        c->slot = std::move(*slot);
        conns.push_back(c);
        return c;
    }
    static void wait(const std::shared_ptr<FakeConnection>& c, bool served = false) {
        c->slot->waiting(c, served);
    }
};

// The served connection has waited longest, yet it goes last of the three: b, then c, then a. The
// one that never waited stays.
TEST_F(TableFixture, AtTheTotalLimitTheLongestWaitingGoesNeverServedFirst) {
    auto served = open("a");
    auto silent_old = open("b");
    auto silent_new = open("c");
    auto busy = open("d");
    wait(served, true);
    wait(silent_old);
    wait(silent_new);
    ASSERT_TRUE(open("e"));
    EXPECT_TRUE(silent_old->shed_called);
    EXPECT_FALSE(silent_new->shed_called);
    ASSERT_TRUE(open("f"));
    EXPECT_TRUE(silent_new->shed_called);
    ASSERT_TRUE(open("g"));
    EXPECT_TRUE(served->shed_called);
    EXPECT_FALSE(busy->shed_called);
    EXPECT_EQ(table->size(), 4u);
}

TEST_F(TableFixture, BusyConnectionsAreNeverShedAndTheNewOneIsRefused) {
    for (const char* a : {"a", "b", "c", "d"}) ASSERT_TRUE(open(a));
    EXPECT_FALSE(open("e"));
    EXPECT_FALSE(table->shed_one());
    conns[0]->slot.reset();
    EXPECT_TRUE(open("e"));
}

// x and three times a fill both limits at once. Although x has waited longest, the fourth a pushes
// out the first a, and when the remaining a connections are not waiting the next one is refused.
TEST_F(TableFixture, AnAddressAtItsLimitShedsOnlyItsOwn) {
    auto other = open("x");
    wait(other);
    auto first = open("a");
    auto second = open("a");
    auto third = open("a");
    wait(first);
    wait(second);
    ASSERT_TRUE(open("a"));
    EXPECT_TRUE(first->shed_called);
    EXPECT_FALSE(other->shed_called);
    third->slot->busy();
    second->slot->busy();
    EXPECT_FALSE(open("a"));
}

TEST_F(TableFixture, AConnectionThatBecomesBusyIsNoLongerShed) {
    auto c = open("a");
    wait(c);
    c->slot->busy();
    EXPECT_FALSE(table->shed_one());
    wait(c, true);
    EXPECT_TRUE(table->shed_one());
    EXPECT_TRUE(c->shed_called);
}

TEST(ConnectionTable, ASlotOutlivingItsOwnerReleasesSafely) {
    std::optional<ConnectionTable::Slot> slot;
    {
        auto table = std::make_shared<ConnectionTable>(ConnectionTable::Limits{1, 0});
        slot = table->admit("a");
        ASSERT_TRUE(slot);
    }
    slot.reset();
}

}  // namespace
