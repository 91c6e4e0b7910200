/*
 * Handles friend requests, friendships, blocks, ignores and user search, and tells friends who is
 * online. A pair of users has at most one friendships row, pending or accepted; declining,
 * cancelling, removing and blocking all delete it. Handlers check the request, change the
 * database, send events to the windows of the users concerned and then acknowledge. Presence
 * starts with the full set of online users on connect and goes on with single changes sent to
 * friends. Invisible users must look offline on each of these paths, so a new one has to hide them
 * too.
 */
#include "features/friends/friends.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "core/accounts.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"
#include "core/social.h"

namespace zc {
namespace {

// Counts requests still unanswered; an accepted, declined or cancelled one frees its place.
constexpr std::int64_t max_pending_sent = 100;
constexpr std::size_t min_query_bytes = 2;
constexpr std::size_t max_query_bytes = 100;
constexpr int search_limit = 20;

// The relation as one of the two users sees it: the same pending row is pending_sent for the
// requester and pending_received for the addressee.
enum class Relation { none, pending_sent, pending_received, accepted };

// A copy of the account fields as stored. display_name may be empty, which shown_name makes up
// for, and status may be "invisible", so it must not go to other users as it stands.
struct Card {
    std::int64_t id = 0;
    std::string username;
    std::string display_name;
    std::string role;
    std::string status;
};

// Gives nothing for an account that is missing or not active, so the handlers also use it to test
// whether a user exists.
std::optional<Card> find_card(ServerContext& ctx, std::int64_t id) {
    auto row = ctx.accounts.find_active_user(id);
    if (!row) return std::nullopt;
    Card c;
    c.id = row->id;
    c.username = row->username;
    c.display_name = row->display_name;
    c.role = row->role;
    c.status = row->status;
    return c;
}

std::string shown_name(const Card& c) {
    return c.display_name.empty() ? c.username : c.display_name;
}

// The user's picture and status text, as other users' lists show them.
json shown_card(ServerContext& ctx, std::int64_t id) {
    return ctx.accounts.user_card(id, ctx.registry);
}
std::string avatar_of(ServerContext& ctx, std::int64_t id) {
    return shown_card(ctx, id).value("avatar", "");
}

// Who a user is, as the request and accept events carry it.
json card_fields(ServerContext& ctx, const Card& c) {
    // Fetched once and used for three fields. The role comes from the Card, which was read from
    // the account.
    const json card = shown_card(ctx, c.id);
    return {{"username", c.username},       {"display_name", shown_name(c)},
            {"avatar", card["avatar"]},     {"avatarShape", card["avatarShape"]},
            {"subColor", card["subColor"]}, {"role", c.role}};
}

// Invisible users look offline to everyone else; their chosen status is not given away either.
bool shown_online(ServerContext& ctx, std::int64_t id, const std::string& status) {
    return status != "invisible" && ctx.hub.is_online(id);
}

Relation relation_of(ServerContext& ctx, std::int64_t me, std::int64_t other) {
    // The pair is looked up in both directions, and the unique index allows one row at most, so a
    // single step is enough. If user 7 asked user 9, relation_of(7, 9) is pending_sent and
    // relation_of(9, 7) is pending_received.
    auto st = ctx.db.prepare(
        "SELECT requester_id, status FROM friendships WHERE (requester_id = ? AND addressee_id = "
        "?) "
        "OR (requester_id = ? AND addressee_id = ?)");
    st.bind_all(me, other, other, me);
    if (!st.step()) return Relation::none;
    if (st.get_text(1) == "accepted") return Relation::accepted;
    return st.get_int(0) == me ? Relation::pending_sent : Relation::pending_received;
}

// A mark has a direction: user is the one who set it, target the one it is set on. A table name
// can't be bound as a parameter, so it is joined into the SQL and must be a literal from this
// code.
bool has_row(ServerContext& ctx, const char* table, std::int64_t user, std::int64_t target) {
    const std::string sql =
        std::string("SELECT 1 FROM ") + table + " WHERE user_id = ? AND target_id = ?";
    return ctx.db.query_int(sql, user, target).has_value();
}

json friend_list(ServerContext& ctx, std::int64_t me) {
    // The CASE picks the other side of each row: for user 7, a row from 7 to 9 joins user 9, and a
    // row from 4 to 7 joins user 4. Rows with deleted accounts stay in the table but are left out
    // here.
    auto st = ctx.db.prepare(
        "SELECT f.requester_id, f.status, u.id, u.username, u.display_name, u.role, u.status "
        "FROM friendships f JOIN users u "
        "ON u.id = CASE WHEN f.requester_id = ? THEN f.addressee_id ELSE f.requester_id END "
        "WHERE (f.requester_id = ? OR f.addressee_id = ?) AND u.deleted = 0 ORDER BY f.id");
    st.bind_all(me, me, me);
    json list = json::array();
    while (st.step()) {
        const bool accepted = st.get_text(1) == "accepted";
        const std::int64_t id = st.get_int(2);
        const std::string username = st.get_text(3);
        const std::string display = st.get_text(4);
        const std::string status = st.get_text(6);
        const json card = shown_card(ctx, id);
        // For an invisible user, userStatus, statusText and isOnline must all say offline; a
        // single one left as it is would give the others away.
        json e = {{"friend_id", id},
                  {"username", username},
                  {"display_name", display.empty() ? username : display},
                  {"avatar", card["avatar"]},
                  {"avatarShape", card["avatarShape"]},
                  {"subColor", card["subColor"]},
                  {"role", st.get_text(5)},
                  {"status", accepted ? "accepted" : "pending"},
                  {"userStatus", status == "invisible" ? "offline" : status},
                  {"statusText", status == "invisible" ? "" : card.value("statusText", "")},
                  {"isOnline", shown_online(ctx, id, status)}};
        // Only a pending entry has a direction; it tells the client whether to offer a cancel or
        // an accept and decline.
        if (!accepted) e["direction"] = st.get_int(0) == me ? "sent" : "received";
        list.push_back(std::move(e));
    }
    return list;
}

// The online users whose presence the user sees: friends, and partners of the user's DMs.
// Invisible users are left out. Costs what the user's own relations cost, not the number of
// users online.
json online_ids(ServerContext& ctx, std::int64_t user_id) {
    // The set merges both sources, so a friend who is also a DM partner is listed once.
    std::set<std::int64_t> seen;
    for (auto id : accepted_friend_ids(ctx, user_id)) seen.insert(id);
    for (auto id : dm_partner_ids(ctx, user_id)) seen.insert(id);
    std::vector<std::int64_t> ids;
    for (auto id : seen) {
        // Asked first because it needs no query here; the status is read only for users who are
        // connected.
        if (!ctx.hub.is_online(id)) continue;
        const auto status =
            ctx.db.query_text("SELECT status FROM users WHERE id = ? AND deleted = 0", id);
        // A deleted account yields no status and is dropped, just like an invisible one.
        if (status && *status != "invisible") ids.push_back(id);
    }
    return json(std::move(ids));
}

// Sends the whole set, not a change, to all of the user's windows, so it also corrects a picture
// that had become stale.
void send_online_set(ServerContext& ctx, std::int64_t user_id) {
    ctx.hub.emit_to_user(user_id, "global-online-users",
                         json{{"userIds", online_ids(ctx, user_id)}});
}

// Works for blocks and ignores alike because both tables have the same columns. The oldest mark
// comes first, and the user id settles equal times.
json user_rows(ServerContext& ctx, const char* table, std::int64_t me) {
    const std::string sql =
        std::string("SELECT u.id, u.username, u.display_name FROM ") + table +
        " t JOIN users u ON u.id = t.target_id WHERE t.user_id = ? AND u.deleted = 0 "
        "ORDER BY t.created_at, u.id";
    auto st = ctx.db.prepare(sql);
    st.bind(1, me);
    json list = json::array();
    while (st.step()) {
        const std::string username = st.get_text(1);
        const std::string display = st.get_text(2);
        list.push_back({{"user_id", st.get_int(0)},
                        {"username", username},
                        {"display_name", display.empty() ? username : display},
                        {"avatar", avatar_of(ctx, st.get_int(0))}});
    }
    return list;
}

// LIKE pattern for a substring, with the pattern characters of the text taken literally.
std::string like_pattern(const std::string& text) {
    std::string out = "%";
    for (char c : text) {
        // The text 50%_a becomes %50\%\_a%. The backslash works only where the query says ESCAPE
        // '\', so each LIKE that uses this pattern needs that clause.
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

void add_migrations(FeatureRegistry& r) {
    // The index on the smaller and the larger id makes a row from 7 to 9 and one from 9 to 7 the
    // same pair, so the second is refused; relation_of depends on that. A report is deleted with
    // its reporter but outlives its target, whose id then becomes null.
    r.add_migration("friends-001-tables",
                    "CREATE TABLE friendships ("
                    " id INTEGER PRIMARY KEY,"
                    " requester_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " addressee_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " status TEXT NOT NULL CHECK(status IN ('pending', 'accepted')),"
                    " created_at INTEGER NOT NULL,"
                    " accepted_at INTEGER,"
                    " CHECK(requester_id <> addressee_id));"
                    // One relation per pair, whichever side asked.
                    "CREATE UNIQUE INDEX friendships_pair ON friendships("
                    " min(requester_id, addressee_id), max(requester_id, addressee_id));"
                    "CREATE INDEX friendships_addressee ON friendships(addressee_id);"
                    "CREATE TABLE user_blocks ("
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " target_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " created_at INTEGER NOT NULL,"
                    " PRIMARY KEY(user_id, target_id));"
                    "CREATE INDEX user_blocks_target ON user_blocks(target_id);"
                    "CREATE TABLE user_ignores ("
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " target_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " created_at INTEGER NOT NULL,"
                    " PRIMARY KEY(user_id, target_id));"
                    "CREATE TABLE reports ("
                    " id INTEGER PRIMARY KEY,"
                    " reporter_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " type TEXT NOT NULL,"
                    " category TEXT NOT NULL DEFAULT 'other',"
                    " reason TEXT NOT NULL DEFAULT '',"
                    " status TEXT NOT NULL DEFAULT 'open',"
                    " action_taken TEXT NOT NULL DEFAULT '',"
                    " target_user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,"
                    " target_channel_code TEXT,"
                    " target_channel_name TEXT,"
                    " created_at INTEGER NOT NULL);"
                    "CREATE INDEX reports_reporter ON reports(reporter_id, id);"
                    "CREATE INDEX reports_status ON reports(status);");
}

// Each side gets the other's id. Declined and cancelled requests end with this event too, so a
// client handles it for pending entries as well as for friends.
void emit_removed(ServerContext& ctx, std::int64_t a, std::int64_t b) {
    ctx.hub.emit_to_user(a, "friend-removed", json{{"friendId", b}});
    ctx.hub.emit_to_user(b, "friend-removed", json{{"friendId", a}});
}

// Reached by an explicit accept and by a request that crosses one already waiting. Both callers
// have found the relation to be pending_received, so the requester is the other user.
void accept_request(ServerContext& ctx, const Card& me, const Card& requester) {
    ctx.db.exec(
        "UPDATE friendships SET status = 'accepted', accepted_at = ? "
        "WHERE requester_id = ? AND addressee_id = ? AND status = 'pending'",
        ctx.clock.now_ms(), requester.id, me.id);
    // The cards are crossed: each side receives the other's name and picture, with friendId naming
    // that other user.
    json to_me = card_fields(ctx, requester);
    to_me["friendId"] = requester.id;
    json to_them = card_fields(ctx, me);
    to_them["friendId"] = me.id;
    ctx.hub.emit_to_user(me.id, "friend-request-accepted", to_me);
    ctx.hub.emit_to_user(requester.id, "friend-request-accepted", to_them);
    // Presence reaches only friends, so each side's picture of the other may be stale until now.
    send_online_set(ctx, me.id);
    send_online_set(ctx, requester.id);
}

void on_send_request(ServerContext& ctx, SocketEvent& ev) {
    const auto refuse = [&](const std::string& text) { fail(ev, ctx, text, RefusalNote::toast); };
    auto target_id = id_field(ev.payload(), "targetUserId");
    if (!target_id) return refuse("Send the user's id as targetUserId.");
    const std::int64_t my_id = ev.socket.user.id;
    if (*target_id == my_id) return refuse("You cannot add yourself as a friend.");
    auto target = find_card(ctx, *target_id);
    auto me = find_card(ctx, my_id);
    if (!target || !me) return refuse("User not found.");
    // Blocks are looked up in both directions, with a text for each. This comes before the
    // relation is read, so a blocked pair never reaches the accept below.
    if (has_row(ctx, "user_blocks", my_id, target->id)) return refuse("Unblock this user first.");
    if (has_row(ctx, "user_blocks", target->id, my_id))
        return refuse("You cannot send a friend request to this user.");
    // All cases but none return, so the code after the switch may insert a row without meeting the
    // unique index.
    switch (relation_of(ctx, my_id, target->id)) {
        case Relation::accepted:
            return refuse("You are already friends.");
        case Relation::pending_sent:
            return refuse("Friend request already sent.");
        case Relation::pending_received:
            // Both asked: that is an accept.
            accept_request(ctx, *me, *target);
            return ev.ack.ok({{"status", "accepted"}});
        case Relation::none:
            break;
    }
    // Tested only for a new request, so accepting a crossed one works even at the limit. With 99
    // pending the request goes through; with 100 it is refused.
    const auto pending = ctx.db.query_int(
        "SELECT COUNT(*) FROM friendships WHERE requester_id = ? AND status = 'pending'", my_id);
    if (pending.value_or(0) >= max_pending_sent)
        return refuse("Too many pending friend requests. Cancel some first.");
    ctx.db.exec(
        "INSERT INTO friendships(requester_id, addressee_id, status, created_at) VALUES(?, ?, "
        "'pending', ?)",
        my_id, target->id, ctx.clock.now_ms());
    // The two sides get different fields: the sender's windows see the target as friendId, and the
    // target sees the sender as requesterId, the name on_request_action expects back.
    json sent = card_fields(ctx, *target);
    sent["friendId"] = target->id;
    json received = card_fields(ctx, *me);
    received["requesterId"] = my_id;
    ctx.hub.emit_to_user(my_id, "friend-request-sent", sent);
    ctx.hub.emit_to_user(target->id, "friend-request-received", received);
    const std::string& name = me->display_name.empty() ? me->username : me->display_name;
    // The notice comes in addition to the friend-request-received event and goes to the target
    // only.
    ctx.registry.notify(target->id,
                        {"friend_request", "Friend request", name + " sent you a friend request."});
    ev.ack.ok({{"status", "pending"}});
}

void on_request_action(ServerContext& ctx, SocketEvent& ev) {
    const auto refuse = [&](const std::string& text) { fail(ev, ctx, text, RefusalNote::toast); };
    auto requester_id = id_field(ev.payload(), "requesterId");
    if (!requester_id) return refuse("Send the requester's id as requesterId.");
    // The type is tested before get, which throws on anything but text. A missing action ends up
    // empty and is refused below with the unknown ones.
    const std::string action = ev.payload().value("action", json()).is_string()
                                   ? ev.payload()["action"].get<std::string>()
                                   : std::string{};
    if (action != "accept" && action != "decline")
        return refuse("action must be accept or decline.");
    const std::int64_t my_id = ev.socket.user.id;
    // Only a request that was sent to this user can be answered by this user.
    if (relation_of(ctx, my_id, *requester_id) != Relation::pending_received)
        return refuse("No friend request from this user.");
    auto me = find_card(ctx, my_id);
    auto requester = find_card(ctx, *requester_id);
    if (!me || !requester) return refuse("User not found.");
    if (action == "accept") {
        accept_request(ctx, *me, *requester);
        return ev.ack.ok({{"status", "accepted"}});
    }
    // A declined request leaves no trace in the table, so the same user may ask again later.
    ctx.db.exec(
        "DELETE FROM friendships WHERE requester_id = ? AND addressee_id = ? AND status = "
        "'pending'",
        requester->id, my_id);
    emit_removed(ctx, my_id, requester->id);
    ev.ack.ok({{"status", "none"}});
}

// Reads no relation first: the delete matches only a pending row that this user sent, and the
// number of deleted rows tells whether there was one.
void on_cancel_request(ServerContext& ctx, SocketEvent& ev) {
    const auto refuse = [&](const std::string& text) { fail(ev, ctx, text, RefusalNote::toast); };
    auto target_id = id_field(ev.payload(), "targetUserId");
    if (!target_id) return refuse("Send the user's id as targetUserId.");
    const std::int64_t my_id = ev.socket.user.id;
    ctx.db.exec(
        "DELETE FROM friendships WHERE requester_id = ? AND addressee_id = ? AND status = "
        "'pending'",
        my_id, *target_id);
    // Tells of the last write, so it must be read before another statement changes the database.
    if (ctx.db.changes() == 0) return refuse("No pending friend request to this user.");
    emit_removed(ctx, my_id, *target_id);
    ev.ack.ok({{"status", "none"}});
}

void on_remove_friend(ServerContext& ctx, SocketEvent& ev) {
    const auto refuse = [&](const std::string& text) { fail(ev, ctx, text, RefusalNote::toast); };
    auto friend_id = id_field(ev.payload(), "friendId");
    if (!friend_id) return refuse("Send the friend's id as friendId.");
    const std::int64_t my_id = ev.socket.user.id;
    // Either side may end a friendship, so both directions match. A pending request is left alone
    // and gets the refusal below; it has its own cancel and decline.
    ctx.db.exec(
        "DELETE FROM friendships WHERE status = 'accepted' AND "
        "((requester_id = ? AND addressee_id = ?) OR (requester_id = ? AND addressee_id = ?))",
        my_id, *friend_id, *friend_id, my_id);
    if (ctx.db.changes() == 0) return refuse("This user is not in your friends list.");
    emit_removed(ctx, my_id, *friend_id);
    ev.ack.ok({{"status", "none"}});
}

// Block and ignore share their shape: a row per (user, target) and an event to the user's windows.
void on_mark(ServerContext& ctx, SocketEvent& ev, const char* table, bool on, const char* event) {
    const auto refuse = [&](const std::string& text) { fail(ev, ctx, text, RefusalNote::toast); };
    auto target_id = id_field(ev.payload(), "targetUserId");
    if (!target_id) return refuse("Send the user's id as targetUserId.");
    const std::int64_t my_id = ev.socket.user.id;
    // Only setting a mark checks the target. Lifting one skips this, so a mark on an account that
    // is no longer active can still be removed, and lifting a mark that isn't there succeeds.
    if (on) {
        if (*target_id == my_id) return refuse("You cannot do that to yourself.");
        if (!find_card(ctx, *target_id)) return refuse("User not found.");
        // Marking the same user twice is no error: the first row stays with its created_at, and
        // the client gets the same event and success again.
        ctx.db.exec(std::string("INSERT OR IGNORE INTO ") + table +
                        "(user_id, target_id, created_at) VALUES(?, ?, ?)",
                    my_id, *target_id, ctx.clock.now_ms());
    } else {
        ctx.db.exec(std::string("DELETE FROM ") + table + " WHERE user_id = ? AND target_id = ?",
                    my_id, *target_id);
    }
    // An ignore stops short of this and leaves the friendship as it is.
    if (on && std::string(table) == "user_blocks") {
        // A block ends any friendship or request between the two.
        ctx.db.exec(
            "DELETE FROM friendships WHERE (requester_id = ? AND addressee_id = ?) "
            "OR (requester_id = ? AND addressee_id = ?)",
            my_id, *target_id, *target_id, my_id);
        // The other user is told only when a row was really deleted, and hears just that the
        // friendship ended, not that there is a block. The blocking user gets no friend-removed;
        // the event below has to tell their windows.
        if (ctx.db.changes() > 0)
            ctx.hub.emit_to_user(*target_id, "friend-removed", json{{"friendId", my_id}});
    }
    // Goes to all windows of the user who set or lifted the mark, so that they agree; the target
    // gets nothing from this line.
    ctx.hub.emit_to_user(my_id, event, json{{"targetUserId", *target_id}});
    ev.ack.ok();
}

void on_search(ServerContext& ctx, SocketEvent& ev) {
    // Exactly one answer per search, also for a refused one, so that the client pairs them.
    auto answer = [&](json users, const std::string& error) {
        json out = {{"users", users}};
        if (!error.empty()) out["error"] = error;
        // The event goes to the asking socket only, and the acknowledgement repeats the same
        // users. The list is therefore copied into the event and not moved.
        ctx.hub.emit_to_socket(ev.socket.id, "user-search-results", out);
        if (error.empty())
            ev.ack.ok({{"users", users}});
        else
            ev.ack.fail(error);
    };
    const json& p = ev.payload();
    // The order matters: contains must come before the index, since reading a missing key of a
    // const object is undefined in this JSON library.
    if (!p.is_object() || !p.contains("query") || !p["query"].is_string())
        return answer(json::array(), "Send the search text as query.");
    const std::string query = trim(p["query"].get<std::string>());
    if (query.size() < min_query_bytes)
        return answer(json::array(), "Type at least 2 characters to search.");
    if (query.size() > max_query_bytes)
        return answer(json::array(), "The search text is too long.");
    const std::int64_t my_id = ev.socket.user.id;
    const std::string pattern = like_pattern(query);
    // Users who blocked the searcher do not show up.
    auto st = ctx.db.prepare(
        "SELECT id, username, display_name, role FROM users "
        "WHERE deleted = 0 AND banned = 0 AND id <> ? "
        "AND (username LIKE ? ESCAPE '\\' OR display_name LIKE ? ESCAPE '\\') "
        "AND id NOT IN (SELECT user_id FROM user_blocks WHERE target_id = ?) "
        "ORDER BY (username = ? COLLATE NOCASE) DESC, (username LIKE ? ESCAPE '\\') DESC, "
        "length(username), username "
        "LIMIT ?");
    // Without its leading % the pattern matches only at the start: %ann% becomes ann%. A search
    // for "ann" then lists "Ann" first as the exact name, "annabel" next, and "joanna" last
    // although it is shorter than "annabel". Within each group shorter usernames come first.
    st.bind_all(my_id, pattern, pattern, my_id, query, pattern.substr(1), search_limit);
    json users = json::array();
    while (st.step()) {
        const std::string username = st.get_text(1);
        const std::string display = st.get_text(2);
        const json card = shown_card(ctx, st.get_int(0));
        users.push_back({{"id", st.get_int(0)},
                         {"username", username},
                         {"display_name", display.empty() ? username : display},
                         {"avatar", card["avatar"]},
                         {"avatarShape", card["avatarShape"]},
                         {"role", st.get_text(3)},
                         {"subColor", card["subColor"]}});
    }
    answer(std::move(users), "");
}

// The online state is passed in and not read from the hub, because a user who turns invisible is
// still connected and yet must be reported as offline.
json presence_of(ServerContext& ctx, const Card& me, bool online) {
    return {{"userId", me.id},
            {"online", online},
            {"username", me.username},
            {"display_name", shown_name(me)},
            {"avatar", avatar_of(ctx, me.id)},
            {"avatarShape", shown_card(ctx, me.id)["avatarShape"]}};
}

void send_presence(ServerContext& ctx, const SocketInfo& s, bool online) {
    auto me = find_card(ctx, s.user.id);
    // An invisible user's coming and going are both kept quiet; friends already see that user as
    // offline.
    if (!me || me->status == "invisible") return;
    const json payload = presence_of(ctx, *me, online);
    // Only friends get live changes. DM partners are part of the set that online_ids builds, which
    // is sent on connect and after an accept.
    for (auto id : accepted_friend_ids(ctx, me->id))
        ctx.hub.emit_to_user(id, "friend:presence", payload);
}

}  // namespace

// Tells friends of a new status. Each change sends friend-status-changed; presence goes along only
// when the user crosses between visible and invisible. Going invisible sends "offline" and online
// = false, coming back sends the chosen status and online = true, and a change between two visible
// statuses sends no presence.
void notify_friend_status(ServerContext& ctx, std::int64_t user_id, const std::string& before,
                          const std::string& status, const std::string& status_text) {
    const bool invisible = status == "invisible";
    const json payload = {{"userId", user_id},
                          {"status", invisible ? "offline" : status},
                          {"statusText", invisible ? "" : status_text}};
    // Turning invisible on or off while connected moves the user in the friends' online sets.
    const bool hides = invisible && before != "invisible",
               shows = !invisible && before == "invisible";
    auto me = find_card(ctx, user_id);
    // A user who is not connected is in no online set, so a status changed while offline moves
    // nothing.
    const bool moves = me && (hides || shows) && ctx.hub.is_online(user_id);
    for (auto id : accepted_friend_ids(ctx, user_id)) {
        ctx.hub.emit_to_user(id, "friend-status-changed", payload);
        // When moves is true, exactly one of hides and shows is true, so shows also serves as the
        // new online state.
        if (moves) ctx.hub.emit_to_user(id, "friend:presence", presence_of(ctx, *me, shows));
    }
}

void register_friends(FeatureRegistry& r, ServerContext& ctx) {
    // Only events that change a relation are named here; the three list requests and the search
    // are not.
    r.limit_events("social",
                   {"send-friend-request", "friend-request-action", "cancel-friend-request",
                    "remove-friend", "block-user", "unblock-user", "ignore-user", "unignore-user"});
    add_migrations(r);
    r.on_status_changed([&ctx](std::int64_t user_id, const std::string& before,
                               const std::string& status, const std::string& status_text) {
        notify_friend_status(ctx, user_id, before, status, status_text);
    });

    r.on_event("get-friends", [&ctx](SocketEvent& ev) {
        json list = friend_list(ctx, ev.socket.user.id);
        // The list goes out twice, as an event to the asking socket and in the acknowledgement, so
        // clients may rely on either. The blocked and ignored lists below do the same.
        ctx.hub.emit_to_socket(ev.socket.id, "friends-list", json{{"friends", list}});
        ev.ack.ok({{"friends", list}});
    });
    r.on_event("get-blocked-users", [&ctx](SocketEvent& ev) {
        json list = user_rows(ctx, "user_blocks", ev.socket.user.id);
        ctx.hub.emit_to_socket(ev.socket.id, "blocked-users-list", json{{"blocked", list}});
        ev.ack.ok({{"blocked", list}});
    });
    r.on_event("get-ignored-users", [&ctx](SocketEvent& ev) {
        json list = user_rows(ctx, "user_ignores", ev.socket.user.id);
        ctx.hub.emit_to_socket(ev.socket.id, "ignored-users-list", json{{"ignored", list}});
        ev.ack.ok({{"ignored", list}});
    });

    r.on_event("send-friend-request", [&ctx](SocketEvent& ev) { on_send_request(ctx, ev); });
    r.on_event("friend-request-action", [&ctx](SocketEvent& ev) { on_request_action(ctx, ev); });
    r.on_event("cancel-friend-request", [&ctx](SocketEvent& ev) { on_cancel_request(ctx, ev); });
    r.on_event("remove-friend", [&ctx](SocketEvent& ev) { on_remove_friend(ctx, ev); });
    r.on_event("block-user",
               [&ctx](SocketEvent& ev) { on_mark(ctx, ev, "user_blocks", true, "user-blocked"); });
    r.on_event("unblock-user", [&ctx](SocketEvent& ev) {
        on_mark(ctx, ev, "user_blocks", false, "user-unblocked");
    });
    r.on_event("ignore-user",
               [&ctx](SocketEvent& ev) { on_mark(ctx, ev, "user_ignores", true, "user-ignored"); });
    r.on_event("unignore-user", [&ctx](SocketEvent& ev) {
        on_mark(ctx, ev, "user_ignores", false, "user-unignored");
    });

    r.on_event("search-users", [&ctx](SocketEvent& ev) { on_search(ctx, ev); });

    r.on_connect([&ctx](const SocketInfo& s) {
        ctx.hub.emit_to_socket(s.id, "global-online-users",
                               json{{"userIds", online_ids(ctx, s.user.id)}});
        // Friends are told only for the user's first socket; a second window or device changes
        // nothing for them. The new socket itself has already received the full set.
        if (!ctx.hub.has_other_socket(s.user.id, s.id)) send_presence(ctx, s, true);
    });
    r.on_disconnect([&ctx](const SocketInfo& s) {
        // Closing one of several windows sends nothing. The test relies on the closed socket no
        // longer being counted in the hub when this runs.
        if (!ctx.hub.is_online(s.user.id)) send_presence(ctx, s, false);
    });

    r.on_seed_demo([](ServerContext& c) {
        auto id_of = [&](const char* name) {
            auto row = c.accounts.find_user(std::string(name));
            return row ? std::optional<std::int64_t>(row->id) : std::nullopt;
        };
        auto alice = id_of("alice"), bob = id_of("bob"), carol = id_of("carol");
        // Seeds nothing unless all three accounts exist, since each of them is needed for one of
        // the two rows.
        if (!alice || !bob || !carol) return;
        const auto now = c.clock.now_ms();
        // Repeating the seed changes nothing: the unique pair index makes the insert skip a pair
        // that already has a row, whatever its state. The first account ends up with one friend
        // and one request to answer.
        c.db.exec(
            "INSERT OR IGNORE INTO friendships(requester_id, addressee_id, status, created_at, "
            "accepted_at) "
            "VALUES(?, ?, 'accepted', ?, ?)",
            *alice, *bob, now, now);
        c.db.exec(
            "INSERT OR IGNORE INTO friendships(requester_id, addressee_id, status, created_at) "
            "VALUES(?, ?, 'pending', ?)",
            *carol, *alice, now);
    });
}

}  // namespace zc
