/*
 * Checks which sockets a hub event reaches and what is left of a socket after it goes. The fixture
 * registers each socket with a sink that stores the packets sent to it, so a test emits and then
 * compares the counts per socket. Counts add up over a test, so each expected number includes the
 * earlier emits.
 */
#include "realtime/hub.h"

#include <gtest/gtest.h>

using namespace zc;

namespace {

struct RecordingSink : SocketSink {
    std::vector<std::string> texts;
    // A count rather than a flag, so that a second disconnect of the same socket would show.
    int disconnects = 0;
    void send_packet(PacketPtr p) override { texts.push_back(p->text); }
    void disconnect() override { ++disconnects; }
};

struct HubFixture : ::testing::Test {
    Hub hub;
    // Shares ownership of the sinks, so their packets and disconnect counts can still be read
    // after the hub has dropped the socket.
    std::map<std::string, std::shared_ptr<RecordingSink>> sinks;

    // Tests that do not set a token put all their sockets under the same one, which matters only
    // to disconnect_token().
    void add(const std::string& id, std::int64_t user, const std::string& session,
             const std::string& token = "t") {
        SocketInfo info;
        info.id = id;
        info.user.id = user;
        info.session_id = session;
        info.token_hash = token;
        sinks[id] = std::make_shared<RecordingSink>();
        hub.add(info, sinks[id]);
    }
    std::size_t got(const std::string& id) const { return sinks.at(id)->texts.size(); }
};

}  // namespace

TEST_F(HubFixture, BroadcastsReachExactlyTheirAudience) {
    add("a1", 1, "tabA");
    add("a2", 1, "tabB");  // the same user in a second window
    add("b1", 2, "tabC");
    hub.join("a1", "lobby");
    hub.join("b1", "lobby");

    hub.emit_to_user(1, "e", 1);
    EXPECT_EQ(got("a1"), 1u);
    EXPECT_EQ(got("a2"), 1u);
    EXPECT_EQ(got("b1"), 0u);

    // The last argument names the socket to skip. a2 never joined the lobby, so it gets nothing
    // here although its user has a1 in the room.
    hub.emit_to_room("lobby", "e", 2, "a1");
    EXPECT_EQ(got("a1"), 1u) << "the sender is left out";
    EXPECT_EQ(got("b1"), 1u);

    hub.emit_to_socket("a2", "e", 3);
    EXPECT_EQ(got("a2"), 2u);

    hub.emit_to_all("e", 4);
    EXPECT_EQ(got("a1"), 2u);
    EXPECT_EQ(got("a2"), 3u);
    EXPECT_EQ(got("b1"), 2u);

    hub.emit_to_users({2, 9}, "e", 5);  // 9 is offline
    EXPECT_EQ(got("a1"), 2u);
    EXPECT_EQ(got("b1"), 3u);
}

// One user has two sockets in one session, so removing a1 must leave a2 in both lookups. Only when
// a2 goes as well is the user offline and the session empty.
TEST_F(HubFixture, TracksSocketsPerUserAndSessionUntilRemoved) {
    add("a1", 1, "tabA");
    add("a2", 1, "tabA");
    hub.join("a1", "r");
    EXPECT_EQ(hub.sockets_of_user(1).size(), 2u);
    EXPECT_EQ(hub.sockets_of_session("tabA").size(), 2u);
    EXPECT_TRUE(hub.has_other_socket(1, "a1"));
    add("b1", 2, "tabB");
    EXPECT_FALSE(hub.has_other_socket(2, "b1"));
    EXPECT_TRUE(hub.has_other_socket(2, "gone")) << "b1 is another socket than one already gone";
    std::set<std::int64_t> users;
    for (const auto* s : hub.one_socket_per_user()) users.insert(s->user.id);
    EXPECT_EQ(users, (std::set<std::int64_t>{1, 2}));
    // The set above would hide a user listed twice, so the length is checked too: three sockets,
    // two users, two entries.
    EXPECT_EQ(hub.one_socket_per_user().size(), 2u);
    hub.remove("b1");
    hub.remove("a1");
    EXPECT_EQ(hub.sockets_of_user(1), std::vector<std::string>{"a2"});
    EXPECT_TRUE(hub.room_members("r").empty()) << "a removed socket leaves its rooms";
    hub.remove("a2");
    EXPECT_FALSE(hub.is_online(1));
    EXPECT_TRUE(hub.sockets_of_session("tabA").empty());
}

TEST_F(HubFixture, DisconnectByTokenEndsOnlyThatTokensSockets) {
    add("a1", 1, "tabA", "tok1");
    add("a2", 1, "tabB", "tok2");
    hub.disconnect_token("tok1");
    EXPECT_EQ(sinks["a1"]->disconnects, 1);
    EXPECT_EQ(sinks["a2"]->disconnects, 0);
    EXPECT_EQ(hub.find("a1"), nullptr);
    ASSERT_NE(hub.find("a2"), nullptr);
    // A socket that left on its own is no longer reached through its token.
    add("a3", 1, "tabC", "tok2");
    // Takes a2 out without a disconnect call, so its count stays 0 while a3, under the same token,
    // is ended.
    hub.remove("a2");
    hub.disconnect_token("tok2");
    EXPECT_EQ(sinks["a2"]->disconnects, 0);
    EXPECT_EQ(sinks["a3"]->disconnects, 1);
}

TEST_F(HubFixture, ForceLogoutTellsEveryWindowBeforeEndingIt) {
    add("a1", 1, "tabA");
    add("a2", 1, "tabB");
    add("b1", 2, "tabC");
    hub.force_logout(1, "account_deleted");
    for (const char* id : {"a1", "a2"}) {
        ASSERT_EQ(got(id), 1u);
        // The text must have arrived as well as the disconnect. In the prefix, 4 is the Engine.IO
        // message type and 2 the Socket.IO event type.
        EXPECT_EQ(sinks[id]->texts[0], R"(42["force-logout",{"reason":"account_deleted"}])");
        EXPECT_EQ(sinks[id]->disconnects, 1);
    }
    EXPECT_EQ(got("b1"), 0u);
    EXPECT_FALSE(hub.is_online(1));
}
