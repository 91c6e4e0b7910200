/*
 * Tests the database layer, accounts, password hashes and settings against a real database file.
 * Nearly every test makes its own TestContext, whose constructor has already run the core and
 * account migrations, so the users table exists and nothing carries over between tests. Results
 * are checked both through the services and with direct queries on the tables beneath them.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "test_context.h"

using namespace zc;

TEST(Database, MigrationsRunOnceInOrderAndRollBackWhenBroken) {
    test::TestContext t;
    Database& db = *t.db;
    std::vector<Migration> list = {
        {"t-1", "CREATE TABLE things (id INTEGER PRIMARY KEY, name TEXT)"},
        {"t-2", "ALTER TABLE things ADD COLUMN size INTEGER DEFAULT 0"},
    };
    // migrate returns the ids it applied, in list order, so a second run over the same list
    // returns an empty vector.
    EXPECT_EQ(db.migrate(list), (std::vector<std::string>{"t-1", "t-2"}));
    EXPECT_TRUE(db.migrate(list).empty()) << "applied migrations are not run again";

    // The first statement is valid and the second is not. The row it inserts must be undone
    // together with the record of t-3, or a later run would skip a migration that was only half
    // applied.
    list.push_back({"t-3", "INSERT INTO things(name) VALUES('x'); THIS IS NOT SQL"});
    EXPECT_THROW(db.migrate(list), DbError);
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM things"), 0)
        << "a failed migration leaves nothing behind";
    // No matching row gives an empty optional, unlike the COUNT above, which yields a row even for
    // an empty table.
    EXPECT_FALSE(db.query_int("SELECT 1 FROM schema_migrations WHERE id = 't-3'"));
}

TEST(Database, BoundValuesNeverBecomeSql) {
    test::TestContext t;
    Database& db = *t.db;
    // Pasted into a statement, this text would close the string and drop the table. Bound as a
    // parameter it comes back unchanged and the one user is still there.
    const std::string hostile = "x'); DROP TABLE users; --";
    t.make_user("safe_name");
    db.exec("UPDATE users SET display_name = ? WHERE username = ?", hostile, "safe_name");
    EXPECT_EQ(db.query_text("SELECT display_name FROM users WHERE username = ?", "safe_name"),
              hostile);
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM users"), 1);

    // The same cached statement used while it is still stepping gets a private copy.
    t.make_user("other");
    // Outer and inner have the same text. If they shared one cursor, stepping inner would disturb
    // the outer loop and the count of two rows would be off.
    auto outer = db.prepare("SELECT id FROM users ORDER BY id");
    int rows = 0;
    while (outer.step()) {
        ++rows;
        EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM users"), 2);
        auto inner = db.prepare("SELECT id FROM users ORDER BY id");
        EXPECT_TRUE(inner.step());
    }
    EXPECT_EQ(rows, 2);
}

TEST(Database, TransactionRollsBackUnlessCommitted) {
    test::TestContext t;
    {
        // The braces end the life of tx; its destructor undoes the new user because commit was not
        // called.
        Database::Transaction tx(*t.db);
        t.make_user("ghost");
    }
    EXPECT_FALSE(t.accounts->find_user("ghost"));
    {
        Database::Transaction tx(*t.db);
        t.make_user("kept");
        tx.commit();
    }
    EXPECT_TRUE(t.accounts->find_user("kept"));
}

TEST(Accounts, TokensAreStoredHashedAndExpire) {
    test::TestContext t;
    const auto id = t.make_user("alice");
    const std::string token = t.accounts->issue_token(id);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_FALSE(t.db->query_int("SELECT 1 FROM sessions WHERE token_hash = ?", token))
        << "token kept in the clear";
    auto v = t.accounts->validate(token);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->user.username, "alice");
    EXPECT_FALSE(t.accounts->validate(token + "x"));
    EXPECT_FALSE(t.accounts->validate(""));

    // One millisecond past the lifetime on the fake clock; the same token was accepted above at
    // the time of issue.
    t.clock.advance(Accounts::session_lifetime_ms + 1);
    EXPECT_FALSE(t.accounts->validate(token)) << "an expired session still signs in";
}

TEST(Accounts, UsernamesAreCheckedAndUniqueIgnoringCase) {
    test::TestContext t;
    t.make_user("Alice");
    // create_user answers with the new id or with an error text, so holding a string means that
    // the name was refused.
    auto again = t.accounts->create_user("alice", "h", "user");
    ASSERT_TRUE(std::holds_alternative<std::string>(again));
    // check_username returns a value when it objects and nothing when the name is fine, so true
    // means refused.
    for (const char* bad : {"", "ab", "has space", "semi;colon", "ünï"})
        EXPECT_TRUE(Accounts::check_username(bad)) << bad;
    EXPECT_FALSE(Accounts::check_username("good_name-1.x"));
    EXPECT_TRUE(
        std::holds_alternative<std::string>(t.accounts->create_user("bob", "h", "superuser")));
}

TEST(Accounts, Argon2idHashesVerifyOnlyTheirPassword) {
    // libsodium has to be initialised before use. sodium_init returns 0 the first time, 1 when it
    // was already done and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    const std::string hash = Accounts::hash_password("correct horse");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(Accounts::verify_password(hash, "correct horse"));
    EXPECT_FALSE(Accounts::verify_password(hash, "correct horsE"));
    EXPECT_FALSE(Accounts::verify_password("", "x"));
    EXPECT_NE(Accounts::hash_password("correct horse"), hash) << "hashes are salted";
}

TEST(Settings, ChangesReachClientsButSecretsDoNot) {
    test::TestContext t;
    struct Sink : SocketSink {
        std::vector<std::string> got;
        void send_packet(PacketPtr p) override { got.push_back(p->text); }
        void disconnect() override {}
    };
    auto sink = std::make_shared<Sink>();
    SocketInfo s;
    s.id = "s1";
    s.user.id = 1;
    // The sink must be in the hub before the first set, as a change goes to the sockets connected
    // at that time.
    t.hub.add(s, sink);

    t.settings->set("room_design", "glass");
    t.settings->set("secret_gif_key", "k-123");
    // Two settings changed but one packet went out. The secret one is stored and can be read with
    // get, yet it is neither sent nor listed among the public settings.
    ASSERT_EQ(sink->got.size(), 1u);
    EXPECT_EQ(sink->got[0],
              R"(42["server-setting-changed",{"key":"room_design","value":"glass"}])");
    auto pub = t.settings->public_settings();
    EXPECT_EQ(pub["room_design"], "glass");
    EXPECT_FALSE(pub.contains("secret_gif_key"));
    EXPECT_EQ(t.settings->get("secret_gif_key"), "k-123");

    t.settings->set_default("room_design", "plain");
    EXPECT_EQ(t.settings->get("room_design"), "glass") << "a default never overwrites";
}
