/*
 * Proves that one migration merges two report tables without losing a row. The database is first
 * brought to the state just before that migration, one row is written by hand into each table, and
 * then the full list of migrations is run. The rows read back show how the columns of both tables
 * map onto the one that remains.
 */
#include "features/reports/reports.h"

#include <gtest/gtest.h>

#include "../unit/test_context.h"
#include "features/friends/friends.h"
#include "features/rooms/rooms.h"

namespace zc {
namespace {

// A database from before the reports were kept in one table gets its rows of the table that was
// read, beside those of the table that was written, and loses neither.
TEST(ReportsMigration, KeepsTheRowsOfBothTables) {
    test::TestContext t;
    register_rooms(t.registry, *t.ctx);
    register_friends(t.registry, *t.ctx);
    register_reports(t.registry, *t.ctx);
    std::vector<Migration> before;
    for (const auto& m : t.registry.migrations())
        if (m.id != "reports-001-one-table") before.push_back(m);
    // If the id compared above stopped matching, both lists would be equal and the merge would run
    // before the rows exist, so the test stops here.
    ASSERT_LT(before.size(), t.registry.migrations().size());
    t.db->migrate(before);

    const auto alice = t.make_user("alice");
    const auto bob = t.make_user("bobby");
    // This table has no status or action columns; its row is expected back as "open" with an empty
    // action.
    t.db->exec(
        "INSERT INTO user_reports(reporter_id, type, category, reason, target_user_id, "
        "channel_code, evidence,"
        " created_at) VALUES(?, 'user', 'spam', 'written', ?, 'lounge', "
        "'[\"/uploads/report-x.png\"]', 10)",
        alice, bob);
    // Here the room's code sits in target_channel_code and must come back as channel_code, and no
    // evidence is given, which must read as the empty list "[]".
    t.db->exec(
        "INSERT INTO reports(reporter_id, type, category, reason, status, action_taken, "
        "target_channel_code,"
        " target_channel_name, created_at) VALUES(?, 'room', 'other', 'read', 'resolved', "
        "'dismiss', 'hall',"
        " 'Hall', 20)",
        alice);
    t.db->migrate(t.registry.migrations());

    auto st = t.db->prepare(
        "SELECT reason, status, action_taken, channel_code, COALESCE(target_channel_name, ''), "
        "evidence"
        " FROM reports WHERE reporter_id = ? ORDER BY created_at");
    st.bind_all(alice);
    std::vector<std::string> rows;
    while (st.step())
        rows.push_back(st.get_text(0) + "|" + st.get_text(1) + "|" + st.get_text(2) + "|" +
                       st.get_text(3) + "|" + st.get_text(4) + "|" + st.get_text(5));
    // created_at 10 sorts before 20, so the row from user_reports comes first.
    EXPECT_EQ(rows, (std::vector<std::string>{"written|open||lounge||[\"/uploads/report-x.png\"]",
                                              "read|resolved|dismiss|hall|Hall|[]"}));
    EXPECT_FALSE(t.db->query_int(
        "SELECT 1 FROM sqlite_master WHERE name IN ('user_reports', 'reports_unused')"));
}

}  // namespace
}  // namespace zc
