/*
 * Exercises the store of rooms and direct-message channels against a migrated database. Rooms are
 * made through the store, while bans, messages and favourites are inserted with plain SQL, so the
 * tests can see how the store's answers follow from rows it did not write itself. Most checks come
 * down to who may list a channel, who may enter it, and what is left once it is removed.
 */
#include "core/channel_store.h"

#include <gtest/gtest.h>

#include "../unit/test_context.h"
#include "features/dm/dm.h"
#include "features/friends/friends.h"
#include "features/reactions/reactions.h"
#include "features/rooms/rooms.h"

namespace zc {
namespace {

struct RoomsContext : test::TestContext {
    RoomsContext() {
        // The features whose tables the store's records read, in the server's order.
        register_rooms(registry, *ctx);
        register_friends(registry, *ctx);
        register_dm(registry, *ctx);
        register_reactions(registry, *ctx);
        // This runs last because the registry has the migrations of all four features only after
        // the calls above.
        db->migrate(registry.migrations());
    }
    // The identity is built from the arguments and not read from the account, so a test must pass
    // `admin` as true even for a user created with the admin role.
    AuthUser user(std::int64_t id, bool admin = false) {
        AuthUser u;
        u.id = id;
        u.is_admin = admin;
        u.role = admin ? "admin" : "user";
        return u;
    }
};

TEST(ChannelStore, CreatedRoomsHaveAnUnguessableCodeAndTheirCreatorAsMember) {
    RoomsContext t;
    const auto owner = t.make_user("owner");
    ChannelStore store(*t.ctx);
    const auto a = store.create_room("Alpha", owner, false, "adult", "PH");
    // The same name is used twice on purpose: the codes must still differ. The unknown category
    // "weird" is not refused but stored as "general".
    const auto b = store.create_room("Alpha", owner, false, "weird", "");
    EXPECT_EQ(a.code.size(), 12u);
    EXPECT_NE(a.code, b.code);
    EXPECT_EQ(a.room_category, "adult");
    EXPECT_EQ(b.room_category, "general");
    EXPECT_TRUE(store.is_member(a.id, owner));
    const auto found = store.find_by_code(a.code);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Alpha");
    EXPECT_EQ(found->country_code, "PH");
    // The json is made for one viewer, here the owner. is_member and is_dm are the numbers 1 and 0
    // while isFavorite is a boolean, and json keeps those types apart when comparing.
    const json j = store.channel_json(*found, t.user(owner));
    EXPECT_EQ(j["creator_username"], "owner");
    EXPECT_EQ(j["is_member"], 1);
    EXPECT_EQ(j["is_dm"], 0);
    EXPECT_EQ(j["isFavorite"], false);
}

TEST(ChannelStore, PrivateRoomsAndBansDecideWhoSeesARoom) {
    RoomsContext t;
    const auto owner = t.make_user("owner");
    const auto other = t.make_user("other");
    const auto admin = t.make_user("boss", "admin");
    ChannelStore store(*t.ctx);
    const auto open = store.create_room("Open", owner, false, "general", "");
    const auto hidden = store.create_room("Hidden", owner, true, "general", "");
    // The list is fetched anew at each call, so the same helper shows the effect of a later ban.
    // The order of the names counts in the comparisons.
    auto names = [&](const AuthUser& u) {
        std::vector<std::string> out;
        for (const auto& c : store.list_for_user(u)) out.push_back(c["name"]);
        return out;
    };
    EXPECT_EQ(names(t.user(other)), std::vector<std::string>{"Open"});
    EXPECT_EQ(names(t.user(owner)), (std::vector<std::string>{"Open", "Hidden"}));
    EXPECT_EQ(names(t.user(admin, true)), (std::vector<std::string>{"Open", "Hidden"}));
    // Listing asks for less than entering: the open room is in this user's list already, but entry
    // needs a membership.
    EXPECT_FALSE(store.can_enter(*store.find_by_code(open.code), t.user(other)));  // not joined yet

    store.add_member(open.id, other);
    EXPECT_TRUE(store.can_enter(*store.find_by_code(open.code), t.user(other)));
    // The membership row stays in place, so the next two checks show that a ban outweighs it for
    // both listing and entering.
    t.db->exec("INSERT INTO room_bans(channel_id, user_id, created_at) VALUES(?, ?, 0)", open.id,
               other);
    EXPECT_TRUE(names(t.user(other)).empty());
    EXPECT_FALSE(store.can_enter(*store.find_by_code(open.code), t.user(other)));

    ASSERT_TRUE(store.set_private(open.code, true));
    EXPECT_TRUE(store.find_by_code(open.code)->private_room());
    EXPECT_FALSE(store.set_private("no-such-code", true));
    // The two columns are made to disagree: is_private says 0, but a visibility of invite_only is
    // enough for the room to count as private.
    t.db->exec("UPDATE channels SET code_visibility = 'invite_only', is_private = 0 WHERE id = ?",
               hidden.id);
    EXPECT_TRUE(store.find_by_code(hidden.code)->private_room());
}

TEST(ChannelStore, RemovingARoomTakesItsMessagesMembersAndFavouritesWithIt) {
    RoomsContext t;
    const auto owner = t.make_user("owner");
    ChannelStore store(*t.ctx);
    const auto room = store.create_room("Gone", owner, false, "general", "");
    // The second room gets the same kind of message, so that a delete not limited to one channel
    // would show up in its count.
    const auto kept = store.create_room("Kept", owner, false, "general", "");
    for (const auto& c : {room, kept})
        t.db->exec(
            "INSERT INTO messages(channel_id, user_id, content, created_at) VALUES(?, ?, 'hi', 5)",
            c.id, owner);
    t.db->exec("INSERT INTO room_favorites(user_id, channel_id, created_at) VALUES(?, ?, 0)", owner,
               room.id);
    EXPECT_EQ(store.last_message_at(room.id), 5);
    ASSERT_TRUE(store.rename(room.code, "Renamed"));
    EXPECT_EQ(store.find_by_code(room.code)->name, "Renamed");

    ASSERT_TRUE(store.remove(room.code));
    EXPECT_FALSE(store.find_by_code(room.code));
    EXPECT_EQ(t.db->query_int("SELECT COUNT(*) FROM messages WHERE channel_id = ?", room.id), 0);
    EXPECT_EQ(t.db->query_int("SELECT COUNT(*) FROM channel_members WHERE channel_id = ?", room.id),
              0);
    EXPECT_EQ(t.db->query_int("SELECT COUNT(*) FROM room_favorites WHERE channel_id = ?", room.id),
              0);
    EXPECT_EQ(t.db->query_int("SELECT COUNT(*) FROM messages WHERE channel_id = ?", kept.id), 1);
    // A code that no longer exists gives false, and the time of the last message becomes an empty
    // optional instead of 0.
    EXPECT_FALSE(store.remove(room.code));
    EXPECT_FALSE(store.last_message_at(room.id));
}

TEST(ChannelStore, OneDmChannelPerPairListedOnlyForItsParties) {
    RoomsContext t;
    const auto a = t.make_user("ann");
    const auto b = t.make_user("ben");
    const auto c = t.make_user("cat");
    ChannelStore store(*t.ctx);
    // The pair has no order: (b, a) creates the channel and (a, b) finds the same one.
    const auto dm = store.find_or_create_dm(b, a);
    EXPECT_EQ(store.find_or_create_dm(a, b).id, dm.id);
    EXPECT_TRUE(dm.is_dm);
    EXPECT_TRUE(store.list_rooms().empty());
    const json listA = store.list_for_user(t.user(a));
    ASSERT_EQ(listA.size(), 1u);
    // dm_target is the other party as seen by the viewer, so ann gets "ben" and ben gets "ann" for
    // one and the same channel.
    EXPECT_EQ(listA[0]["dm_target"]["username"], "ben");
    EXPECT_EQ(store.list_for_user(t.user(b))[0]["dm_target"]["username"], "ann");
    EXPECT_TRUE(store.list_for_user(t.user(c)).empty());
    EXPECT_FALSE(
        store.can_enter(dm, t.user(c, true)));  // not even an administrator reads others' DMs
    // Renaming is for rooms: the code exists, yet a direct-message channel gives false.
    EXPECT_FALSE(store.rename(dm.code, "x"));
}

TEST(ChannelStore, TimesAreIsoUtc) {
    EXPECT_EQ(iso_time(0), "1970-01-01T00:00:00.000Z");
    // The last three digits are milliseconds: 1,700,000,000 whole seconds give the date and time,
    // and 123 becomes the fraction. Zero still prints three digits, as above.
    EXPECT_EQ(iso_time(1'700'000'000'123), "2023-11-14T22:13:20.123Z");
}

}  // namespace
}  // namespace zc
