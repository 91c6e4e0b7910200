// The clean-up by age over the rooms feature and a real database, with the fake clock standing in
// for the days that pass: the messages are written by the room's own requests at their time.
#include <gtest/gtest.h>

#include "../unit/room_fixture.h"
#include "features/server_admin/server_admin.h"

namespace zc {
namespace {

constexpr std::int64_t day_ms = 24LL * 60 * 60 * 1000;

class CleanupByAge : public ::testing::Test {
protected:
    test::RoomFixture f{
        [](FeatureRegistry& r, ServerContext& ctx) { register_server_admin(r, ctx); }};

    // Sends a room message as `who`; a second passes first, so that no burst limit is met.
    std::int64_t say(const std::string& who, const std::string& text, json extra = json::object()) {
        f.t.clock.advance(1500);
        extra["code"] = f.code;
        extra["content"] = text;
        const json a = f.send(who, "send-message", extra);
        EXPECT_TRUE(a.value("success", false)) << a;
        return a.value("id", std::int64_t{0});
    }

    // Runs the clean-up as `who` and answers its acknowledgement once every batch is done.
    json run_cleanup(const std::string& who) {
        json answer;
        SocketEvent ev{f.sockets.at(who), "run-cleanup-now", json::array({json::object()}),
                       Ack([&](const json& a) { answer = a; })};
        (*f.t.registry.find_event("run-cleanup-now"))(ev);
        // Later batches run as posted steps; the hourly timer never comes due here.
        for (int i = 0; i < 1000 && answer.is_null(); ++i) {
            f.t.loop.restart();
            f.t.loop.poll();
        }
        return answer;
    }

    bool exists(std::int64_t id) {
        return f.t.db->query_int("SELECT 1 FROM messages WHERE id = ?", id).has_value();
    }
    std::int64_t count(const std::string& where = "1") {
        return f.t.db->query_int("SELECT COUNT(*) FROM messages WHERE " + where).value_or(-1);
    }
};

TEST_F(CleanupByAge, RemovesOldMessagesInBatchesAndKeepsPinnedArchivedSystemAndNewOnes) {
    f.connect("root", "admin");
    f.connect("alice");
    // More old messages than one batch holds, a pinned one and a protected (archived) one.
    std::vector<std::int64_t> old;
    for (int i = 0; i < 130; ++i) old.push_back(say("alice", "old " + std::to_string(i)));
    const auto pinned = say("alice", "old but pinned");
    const auto archived = say("alice", "old but protected");
    EXPECT_TRUE(f.send("root", "pin-message", {{"code", f.code}, {"messageId", pinned}})
                    .value("success", false));
    EXPECT_TRUE(f.send("root", "archive-message", {{"code", f.code}, {"messageId", archived}})
                    .value("success", false));
    const auto old_system = count("is_system = 1");
    ASSERT_GT(old_system, 0) << "the joins left system lines";

    // 31 days on: a new message, one answering an old one, and the age set through the
    // administration request.
    f.t.clock.advance(31 * day_ms);
    const auto fresh = say("alice", "new");
    const auto reply = say("alice", "new reply to an old one", {{"replyTo", old[5]}});
    ASSERT_TRUE(
        f.send("root", "update-server-setting", {{"key", "cleanup_max_age_days"}, {"value", "30"}})
            .value("success", false));

    // Only an administrator runs it, and a refused run removes nothing.
    const auto before = count();
    EXPECT_FALSE(run_cleanup("alice").value("success", true));
    EXPECT_EQ(count(), before);

    const json done = run_cleanup("root");
    EXPECT_EQ(done.value("success", false), true) << done;
    EXPECT_EQ(done.value("removedByAge", -1), 130) << done;
    EXPECT_EQ(done.value("removedBySize", -1), 0) << done;
    EXPECT_EQ(done.value("removed", -1), 130) << done;
    for (auto id : old) EXPECT_FALSE(exists(id)) << id;
    for (auto id : {pinned, archived, fresh, reply}) EXPECT_TRUE(exists(id)) << id;
    EXPECT_EQ(count("is_system = 1"), old_system);
    // The answer lost the message it answered, not itself.
    EXPECT_FALSE(
        f.t.db->query_int("SELECT reply_to FROM messages WHERE id = ? AND reply_to IS "
                          "NOT NULL",
                          reply));
    // On record, with what it removed.
    const auto logged = f.t.db->query_text(
        "SELECT metadata FROM audit_logs WHERE action = 'cleanup_messages' AND actor_id = ?",
        f.id_of("root"));
    ASSERT_TRUE(logged);
    EXPECT_EQ(json::parse(*logged).value("removedByAge", -1), 130) << *logged;

    // Nothing is old enough any more: a second run removes nothing.
    EXPECT_EQ(run_cleanup("root").value("removed", -1), 0);
}

TEST_F(CleanupByAge, AnAgeOfZeroRemovesNothing) {
    f.connect("root", "admin");
    f.connect("alice");
    const auto id = say("alice", "kept forever");
    f.t.clock.advance(3650 * day_ms);
    EXPECT_EQ(run_cleanup("root").value("removed", -1), 0);
    EXPECT_TRUE(exists(id));
}

}  // namespace
}  // namespace zc
