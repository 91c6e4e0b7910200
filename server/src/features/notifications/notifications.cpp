/*
 * Keeps each user's notifications in the database, pushes new ones to their owner through the hub,
 * and answers the socket events that list, mark and delete them. Notices from the sink, mentions
 * found in stored messages and the demo welcome all pass through add_notification, which inserts,
 * trims and then emits. The client events limit their SQL to the socket's own user id, so an id
 * sent by a client can't reach another user's entry. The registered callbacks, apart from the demo
 * seed, hold ctx by reference, so it must outlive them.
 */
#include "features/notifications/notifications.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "common/text.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"
#include "features/notifications/rules.h"

namespace zc {
namespace {

// Enough for the client's list of 100 with room to spare; older entries are dropped.
constexpr std::int64_t kept_per_user = 200;
constexpr std::int64_t default_limit = 50;
// The error text in get-notifications spells this number out, so change both together.
constexpr std::int64_t max_limit = 100;
// Applied to type, title and message separately; data is not clipped.
constexpr std::size_t max_text_bytes = 2000;

// Reads columns by position, so both SELECTs that feed it must keep the order id, type, title,
// message, data, created_at, read_at. The statement must already stand on a row.
json entry_json(Statement& st) {
    json e = {{"id", st.get_int(0)},
              {"type", st.get_text(1)},
              {"title", st.get_text(2)},
              {"message", st.get_text(3)},
              {"createdAt", iso_time(st.get_int(5))},
              {"readAt", st.is_null(6) ? json(nullptr) : json(iso_time(st.get_int(6)))}};
    // With exceptions turned off, unreadable text yields a discarded value, which is not an
    // object, so the client gets {} and the rest of the list still loads.
    json data = json::parse(st.get_text(4), nullptr, false);
    e["data"] = data.is_object() ? data : json::object();
    return e;
}

std::string clip(std::string s) {
    if (s.size() > max_text_bytes) s.resize(max_text_bytes);
    return s;
}

// An entry for each user the message names with "@", who belongs to the room and has not
// blocked the sender. DMs have their own unread marks.
void notify_mentions(ServerContext& ctx, const StoredMessage& m) {
    if (m.is_dm) return;
    // Holds ids rather than names: the lookup ignores case, so "@Ann" and "@ann" can find the same
    // user, who should get one entry per message.
    std::vector<std::int64_t> done;
    for (const auto& name : notification_rules::mention_candidates(m.content)) {
        auto st = ctx.db.prepare(
            "SELECT u.id FROM users u JOIN channel_members cm ON cm.user_id = u.id AND "
            "cm.channel_id = ? "
            "WHERE u.username = ? COLLATE NOCASE AND u.deleted = 0 AND u.id <> ? AND NOT EXISTS "
            "(SELECT 1 FROM user_blocks b WHERE b.user_id = u.id AND b.target_id = ?)");
        // The sender is bound twice, first to leave out self-mentions and then as the target of a
        // block.
        st.bind_all(m.channel_id, name, m.sender_id, m.sender_id);
        // No row means the word after "@" is no user's name, or that user was filtered out; the
        // other names still get their turn.
        if (!st.step()) continue;
        const std::int64_t id = st.get_int(0);
        if (std::find(done.begin(), done.end(), id) != done.end()) continue;
        done.push_back(id);
        add_notification(
            ctx, id,
            {"mention", m.sender_name + " mentioned you in #" + m.channel_name,
             notification_rules::excerpt(m.content), json{{"channelId", m.channel_id}}});
    }
}

}  // namespace

// Returns the new entry's id. Callers may pass long text or odd data, as both are brought into
// shape here before storing.
std::int64_t add_notification(ServerContext& ctx, std::int64_t user_id, const Notice& n) {
    const json data = n.data.is_object() ? n.data : json::object();
    ctx.db.exec(
        "INSERT INTO notifications(user_id, type, title, message, data, created_at) VALUES(?, ?, "
        "?, ?, ?, ?)",
        user_id, clip(n.type), clip(n.title), clip(n.message), data.dump(), ctx.clock.now_ms());
    // Must be read straight after the insert, before another insert on this connection can replace
    // it.
    const std::int64_t id = ctx.db.last_insert_id();
    // Keeps the user's newest 200 entries by id, so adding the 201st removes the oldest. The user
    // id is bound twice because both the outer DELETE and the inner SELECT need it.
    ctx.db.exec(
        "DELETE FROM notifications WHERE user_id = ? AND id NOT IN "
        "(SELECT id FROM notifications WHERE user_id = ? ORDER BY id DESC LIMIT ?)",
        user_id, user_id, kept_per_user);
    // Reading the row back gives the live event the same shape as a list entry, with the clipped
    // text and stored time.
    auto st = ctx.db.prepare(
        "SELECT id, type, title, message, data, created_at, read_at FROM notifications WHERE id = "
        "?");
    st.bind(1, id);
    if (st.step()) ctx.hub.emit_to_user(user_id, "notification:new", entry_json(st));
    return id;
}

void register_notifications(FeatureRegistry& r, ServerContext& ctx) {
    // Groups the four events that change rows; get-notifications is not among them.
    r.limit_events("marks", {"mark-notification-read", "mark-all-notifications-read",
                             "clear-all-notifications", "delete-notification"});
    // A NULL read_at means unread. The index on user and id serves both the newest-first list and
    // the trimming in add_notification.
    r.add_migration("notifications-001-table",
                    "CREATE TABLE notifications ("
                    " id INTEGER PRIMARY KEY,"
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " type TEXT NOT NULL,"
                    " title TEXT NOT NULL DEFAULT '',"
                    " message TEXT NOT NULL DEFAULT '',"
                    " data TEXT NOT NULL DEFAULT '{}',"
                    " created_at INTEGER NOT NULL,"
                    " read_at INTEGER);"
                    "CREATE INDEX notifications_user ON notifications(user_id, id);");

    r.set_notice_sink(
        [&ctx](std::int64_t user_id, const Notice& n) { add_notification(ctx, user_id, n); });
    r.on_message_stored([&ctx](const StoredMessage& m) { notify_mentions(ctx, m); });

    r.on_event("get-notifications", [&ctx](SocketEvent& ev) {
        const json& p = ev.payload();
        // No payload at all is fine and means the defaults: 50 entries, read ones included.
        if (!p.is_null() && !p.is_object())
            return ev.ack.fail("Send an object with limit and includeRead.");
        std::int64_t limit = default_limit;
        bool include_read = true;
        if (p.is_object()) {
            if (p.contains("limit")) {
                // The type is checked before get, so "10" and 10.0 are refused rather than
                // converted.
                if (!p["limit"].is_number_integer())
                    return ev.ack.fail("limit must be a whole number.");
                limit = p["limit"].get<std::int64_t>();
                // Also catches whole numbers too big for the signed type, which turn negative in
                // the conversion above.
                if (limit < 1 || limit > max_limit)
                    return ev.ack.fail("limit must be between 1 and 100.");
            }
            if (p.contains("includeRead")) {
                if (!p["includeRead"].is_boolean())
                    return ev.ack.fail("includeRead must be true or false.");
                include_read = p["includeRead"].get<bool>();
            }
        }
        // When includeRead is true the bracketed test passes for every row; when false only unread
        // rows are left. The limit counts rows after this filter.
        auto st = ctx.db.prepare(
            "SELECT id, type, title, message, data, created_at, read_at FROM notifications "
            "WHERE user_id = ? AND (? OR read_at IS NULL) ORDER BY id DESC LIMIT ?");
        st.bind_all(ev.socket.user.id, include_read, limit);
        json list = json::array();
        while (st.step()) list.push_back(entry_json(st));
        ev.ack.ok({{"notifications", std::move(list)}});
    });

    r.on_event("mark-notification-read", [&ctx](SocketEvent& ev) {
        auto id = id_field(ev.payload(), "id");
        if (!id) return ev.ack.fail("Send the notification id.");
        // Checked apart from the update so that an entry already read still succeeds, while an
        // unknown id and another user's id get the same "not found".
        if (!ctx.db.query_int("SELECT 1 FROM notifications WHERE id = ? AND user_id = ?", *id,
                              ev.socket.user.id))
            return ev.ack.fail("Notification not found.");
        // The read_at IS NULL test keeps the first read time when an entry is marked again.
        ctx.db.exec(
            "UPDATE notifications SET read_at = ? WHERE id = ? AND user_id = ? AND read_at IS NULL",
            ctx.clock.now_ms(), *id, ev.socket.user.id);
        // A repeated mark changes no row, so it is acknowledged without another event.
        if (ctx.db.changes() > 0)
            ctx.hub.emit_to_user(ev.socket.user.id, "notification:read", json{{"id", *id}});
        ev.ack.ok();
    });

    r.on_event("mark-all-notifications-read", [&ctx](SocketEvent& ev) {
        ctx.db.exec("UPDATE notifications SET read_at = ? WHERE user_id = ? AND read_at IS NULL",
                    ctx.clock.now_ms(), ev.socket.user.id);
        // changes() reports on the latest write, so it must be checked before any other. With
        // nothing unread, no event goes out.
        if (ctx.db.changes() > 0)
            ctx.hub.emit_to_user(ev.socket.user.id, "notification:clear", json(nullptr));
        ev.ack.ok();
    });

    r.on_event("clear-all-notifications", [&ctx](SocketEvent& ev) {
        // Removes read and unread entries alike; an empty list still gets an ok.
        ctx.db.exec("DELETE FROM notifications WHERE user_id = ?", ev.socket.user.id);
        // The other windows have no "removed" event; marking read zeroes their badges.
        if (ctx.db.changes() > 0)
            ctx.hub.emit_to_user(ev.socket.user.id, "notification:clear", json(nullptr));
        ev.ack.ok();
    });

    r.on_event("delete-notification", [&ctx](SocketEvent& ev) {
        auto id = id_field(ev.payload(), "id");
        if (!id) return ev.ack.fail("Send the notification id.");
        ctx.db.exec("DELETE FROM notifications WHERE id = ? AND user_id = ?", *id,
                    ev.socket.user.id);
        // The delete itself is the ownership check: zero rows means the id is unknown or belongs
        // to someone else.
        if (ctx.db.changes() == 0) return ev.ack.fail("Notification not found.");
        ev.ack.ok();
    });

    r.on_seed_demo([](ServerContext& c) {
        auto st = c.db.prepare("SELECT id FROM users WHERE deleted = 0");
        // The ids are collected before any entry is added, so the inserts and deletes in
        // add_notification don't run while this query is still being stepped.
        std::vector<std::int64_t> ids;
        while (st.step()) ids.push_back(st.get_int(0));
        for (auto id : ids)
            add_notification(c, id,
                             {"system", "Welcome to ZorvChat", "Your notifications appear here.",
                              json::object()});
    });
}

}  // namespace zc
