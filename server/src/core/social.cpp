/*
 * Answers questions about pairs of users straight from the database, keeping no state between
 * calls. A relation is stored as a row with two user columns, and the user asked about may stand
 * in either, so the queries look at both orders.
 */
#include "core/social.h"

#include "core/context.h"

namespace zc {

// The CASE picks the other side of the row: for user 7, (7, 9) gives 9 and (4, 7) gives 4. Rows in
// both directions would list a friend twice.
std::vector<std::int64_t> accepted_friend_ids(ServerContext& ctx, std::int64_t user_id) {
    auto st = ctx.db.prepare(
        "SELECT CASE WHEN requester_id = ? THEN addressee_id ELSE requester_id END FROM "
        "friendships "
        "WHERE status = 'accepted' AND (requester_id = ? OR addressee_id = ?)");
    st.bind_all(user_id, user_id, user_id);
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.get_int(0));
    return ids;
}

std::vector<std::int64_t> dm_partner_ids(ServerContext& ctx, std::int64_t user_id) {
    // Through the user's own memberships, so that the cost follows the user's conversations
    // and not the number of channels.
    auto st = ctx.db.prepare(
        "SELECT CASE WHEN c.dm_user_a = ? THEN c.dm_user_b ELSE c.dm_user_a END "
        "FROM channel_members m JOIN channels c ON c.id = m.channel_id "
        "WHERE m.user_id = ? AND c.is_dm = 1");
    // One for the CASE, one for the membership filter, in the order of the placeholders.
    st.bind_all(user_id, user_id);
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.get_int(0));
    return ids;
}

// Symmetric: swapping a and b gives the same answer, since the second pair is bound reversed.
bool blocked_between(ServerContext& ctx, std::int64_t a, std::int64_t b) {
    return ctx.db
        .query_int(
            "SELECT 1 FROM user_blocks WHERE (user_id = ? AND target_id = ?) OR (user_id = ? AND "
            "target_id = ?)",
            a, b, b, a)
        .has_value();
}

// A request still pending does not count, whichever side sent it.
bool are_friends(ServerContext& ctx, std::int64_t a, std::int64_t b) {
    return ctx.db
        .query_int(
            "SELECT 1 FROM friendships WHERE status = 'accepted' AND ((requester_id = ? AND "
            "addressee_id = ?) OR (requester_id = ? AND addressee_id = ?))",
            a, b, b, a)
        .has_value();
}

bool dm_friends_only(ServerContext& ctx, std::int64_t user_id) {
    // A user who never touched the switch has no row, which reads as off.
    return ctx.db.query_int("SELECT friends_only FROM dm_settings WHERE user_id = ?", user_id)
               .value_or(0) != 0;
}

void set_dm_friends_only(ServerContext& ctx, std::int64_t user_id, bool on) {
    ctx.db.exec(
        "INSERT INTO dm_settings(user_id, friends_only) VALUES(?, ?) "
        "ON CONFLICT(user_id) DO UPDATE SET friends_only = excluded.friends_only",
        user_id, on ? 1 : 0);
}

}  // namespace zc
