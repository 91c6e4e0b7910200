/*
 * Runs the direct-message side of the chat server: socket events start, delete and buzz a
 * conversation, while hooks on the shared message path refuse sends and announce grace and read
 * receipts. The Dm object holds per-socket and per-sender state in memory, whereas the free
 * functions below it work from the database and are shared by the hooks and the buzz handler. A
 * user's last disconnect stores a time in dm_presence, and the next first connect compares unread
 * messages with it to list the conversations that arrived in between.
 */
#include "features/dm/dm.h"

#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"
#include "core/social.h"

namespace zc {
namespace {

constexpr std::int64_t buzz_gap_ms = 5000;  // one buzz per conversation and sender in this time

// Expects user_id to be a party of c, since any other id simply yields dm_user_a. In a
// conversation with oneself it returns the same id, which callers test before they notify or
// refuse.
std::int64_t partner_of(const ChannelRow& c, std::int64_t user_id) {
    return user_id == c.dm_user_a ? c.dm_user_b : c.dm_user_a;
}

bool is_party(const ChannelRow& c, std::int64_t user_id) {
    return c.is_dm && (user_id == c.dm_user_a || user_id == c.dm_user_b);
}

std::string shown_name(ServerContext& ctx, std::int64_t user_id) {
    auto row = ctx.accounts.find_user(user_id);
    return row ? row->shown_name() : std::string();
}

// The pair is sorted first, so both argument orders find the same row: (9, 4) and (4, 9) both look
// for dm_user_a = 4 and dm_user_b = 9. This relies on rows being stored with the lower id first.
std::optional<std::int64_t> dm_channel_id(ServerContext& ctx, std::int64_t a, std::int64_t b) {
    if (a > b) std::swap(a, b);
    return ctx.db.query_int(
        "SELECT id FROM channels WHERE is_dm = 1 AND dm_user_a = ? AND dm_user_b = ?", a, b);
}

// A friends-only user who wrote first lets the other party answer.
bool grace_active(ServerContext& ctx, std::int64_t friends_only_user, std::int64_t other) {
    // Any one stored non-system message by the friends-only user in this conversation is enough,
    // however old it is. With no conversation yet there can be no grace.
    const auto id = dm_channel_id(ctx, friends_only_user, other);
    if (!id) return false;
    return ctx.db
        .query_int(
            "SELECT 1 FROM messages WHERE channel_id = ? AND user_id = ? AND is_system = 0 LIMIT 1",
            *id, friends_only_user)
        .has_value();
}

json partner_json(ServerContext&, ChannelStore& store, const ChannelRow& c,
                  const AuthUser& viewer) {
    return store.channel_json(c, viewer)["dm_target"];
}

// The viewer matters because the record is built for one party, so a result must not be reused for
// the other.
json channel_for(ServerContext&, ChannelStore& store, const ChannelRow& c, const AuthUser& viewer) {
    return store.channel_json(c, viewer);
}

// The user record of a party who may have no socket now (for channel_json's viewer).
std::optional<AuthUser> auth_user(ServerContext& ctx, std::int64_t id) {
    auto row = ctx.accounts.find_active_user(id);
    if (!row) return std::nullopt;
    return Accounts::to_auth_user(*row);
}

class Dm {
public:
    explicit Dm(ServerContext& ctx) : ctx_(ctx), store_(ctx) {}

    void install(FeatureRegistry& r, const std::shared_ptr<Dm>& self) {
        r.on_event("start-dm", [self](SocketEvent& ev) { self->on_start(ev); });
        r.on_event("dm-window-open", [self](SocketEvent& ev) { self->on_window(ev, true); });
        r.on_event("dm-window-close", [self](SocketEvent& ev) { self->on_window(ev, false); });
        r.on_event("delete-dm", [self](SocketEvent& ev) { self->on_delete(ev); });
        r.on_event("dm-buzz", [self](SocketEvent& ev) { self->on_buzz(ev); });
        r.on_connect([self](const SocketInfo& s) { self->on_connect(s); });
        r.on_disconnect([self](const SocketInfo& s) { self->on_disconnect(s); });
    }

private:
    // The DM named by the payload's code that the signed-in user is a party of, or nothing after an
    // error.
    std::optional<ChannelRow> own_dm(SocketEvent& ev) {
        // Not being a party gives the same answer as an unknown code, so a caller cannot learn
        // that someone else's conversation exists.
        auto code = code_field(ev.payload());
        if (!code) {
            fail(ev, ctx_, "A conversation code is needed.");
            return std::nullopt;
        }
        auto c = store_.find_by_code(*code);
        if (!c || !is_party(*c, ev.socket.user.id)) {
            fail(ev, ctx_, "Conversation not found.");
            return std::nullopt;
        }
        return c;
    }

    // Opens the conversation with another active user, creating it when needed. Only a block stops
    // this; the friends-only rule is left to the send check, so a window may open in which a
    // message is then refused.
    void on_start(SocketEvent& ev) {
        const auto& me = ev.socket.user;
        auto target = id_field(ev.payload(), "targetUserId");
        if (!target) return fail(ev, ctx_, "A user id is needed.");
        if (*target == me.id) return fail(ev, ctx_, "You cannot message yourself.");
        auto other = auth_user(ctx_, *target);
        if (!other) return fail(ev, ctx_, "User not found.");
        if (blocked_between(ctx_, me.id, *target))
            return fail(ev, ctx_, "You cannot message this user.");
        // Must be read before find_or_create_dm, after which the conversation exists in either
        // case and the partner would never be told of a new one.
        const bool existed = dm_channel_id(ctx_, me.id, *target).has_value();
        const ChannelRow c = store_.find_or_create_dm(me.id, *target);
        json payload = {{"code", c.code},  {"id", c.id},
                        {"name", c.name},  {"is_dm", true},
                        {"silent", false}, {"dm_target", partner_json(ctx_, store_, c, me)}};
        ctx_.hub.emit_to_user(me.id, "dm-opened", payload);
        // The partner learns the new code quietly, so that its first message is recognised as a DM.
        if (!existed) {
            payload["silent"] = true;
            // Each side needs its own dm_target, because it describes the other person: the
            // starter sees the target, and the target sees the starter.
            payload["dm_target"] = partner_json(ctx_, store_, c, *other);
            ctx_.hub.emit_to_user(*target, "dm-opened", payload);
        }
        ev.ack.ok({{"code", c.code}});
    }

    void on_window(SocketEvent& ev, bool open) {
        auto c = own_dm(ev);
        if (!c) return;
        if (open)
            open_windows_[ev.socket.id].insert(c->code);
        else if (auto it = open_windows_.find(ev.socket.id); it != open_windows_.end())
            it->second.erase(c->code);
        ev.ack.ok();
    }

    // Either party may delete, and the conversation goes for both. The row fetched by own_dm is a
    // copy, so its id, code and user ids remain usable after the store has removed the channel.
    void on_delete(SocketEvent& ev) {
        auto c = own_dm(ev);
        if (!c) return;
        store_.remove(c->code);
        for (auto& [sid, codes] : open_windows_) codes.erase(c->code);
        // Buzz times are keyed by (sender, channel), so both parties' entries must go. erase
        // returns the next iterator, which keeps the walk valid while entries are removed.
        for (auto it = last_buzz_.begin(); it != last_buzz_.end();)
            it = it->first.second == c->id ? last_buzz_.erase(it) : std::next(it);
        const json gone = {{"code", c->code}};
        ctx_.hub.emit_to_user(c->dm_user_a, "channel-deleted", gone);
        // In a conversation with oneself both ids are equal, and the user should hear of the
        // deletion once.
        if (c->dm_user_b != c->dm_user_a)
            ctx_.hub.emit_to_user(c->dm_user_b, "channel-deleted", gone);
        ev.ack.ok();
    }

    // A client that passed no acknowledgement callback still gets the reason, as an error message
    // to its socket.
    void buzz_fail(SocketEvent& ev, const std::string& text) {
        if (ev.ack)
            ev.ack(json{{"ok", false}, {"success", false}, {"error", text}});
        else
            ctx_.hub.error_msg(ev.socket.id, text);
    }

    void on_buzz(SocketEvent& ev) {
        const auto& me = ev.socket.user;
        auto code = code_field(ev.payload());
        if (!code) return buzz_fail(ev, "A conversation code is needed.");
        auto c = store_.find_by_code(*code);
        if (!c || !is_party(*c, me.id)) return buzz_fail(ev, "Conversation not found.");
        // The same rule as for messages applies, so a blocked user or a stranger to a friends-only
        // partner cannot reach them by buzzing instead.
        if (auto why = dm_send_refusal(ctx_, *c, me)) return buzz_fail(ev, *why);
        const auto now = ctx_.clock.now_ms();
        // operator[] creates a zero entry for a first buzz, and zero is read as "never buzzed".
        auto& last = last_buzz_[{me.id, c->id}];
        // With a last buzz at 10000 ms, a try at 14999 is refused and one at 15000 passes. A
        // refused try leaves the stored time alone, so repeated tries do not lengthen the wait.
        if (last != 0 && now - last < buzz_gap_ms)
            return buzz_fail(ev, "Wait a few seconds before buzzing again.");
        last = now;
        const auto partner = partner_of(*c, me.id);
        ctx_.hub.emit_to_user(partner, "dm-buzz",
                              json{{"channelCode", c->code},
                                   {"fromUserId", me.id},
                                   {"fromUsername", shown_name(ctx_, me.id)}});
        if (ev.ack) ev.ack(json{{"ok", true}, {"success", true}});
    }

    // The user's first window after being away hears of the DMs that arrived meanwhile.
    void on_connect(const SocketInfo& s) {
        // Further windows of a user who is already online get no list, since the first one has had
        // it.
        if (ctx_.hub.has_other_socket(s.user.id, s.id)) return;
        // A user with no presence row counts as gone since time 0, so every unread message from
        // others qualifies.
        const auto gone_at =
            ctx_.db.query_int("SELECT last_gone_at FROM dm_presence WHERE user_id = ?", s.user.id)
                .value_or(0);
        // A conversation is listed when it holds a non-system message by someone else that is both
        // past the user's read mark and newer than the last departure. Grouping gives one row per
        // conversation, and sorting by the highest message id puts the most recently active one
        // last.
        auto st = ctx_.db.prepare(
            "SELECT c.code, MAX(m.id) AS newest FROM channels c "
            "JOIN channel_members cm ON cm.channel_id = c.id AND cm.user_id = ? "
            "JOIN messages m ON m.channel_id = c.id AND m.user_id != ? AND m.is_system = 0 "
            "  AND m.id > cm.last_read_id AND m.created_at > ? "
            "WHERE c.is_dm = 1 GROUP BY c.id ORDER BY newest ASC");
        st.bind_all(s.user.id, s.user.id, gone_at);
        std::vector<std::string> codes;
        while (st.step()) codes.push_back(st.get_text(0));
        if (codes.empty()) return;
        json threads = json::array();
        // The codes are collected before the records are built, so the statement has been stepped
        // to its end by then. A code that no longer resolves is skipped.
        for (const auto& code : codes)
            if (auto c = store_.find_by_code(code))
                threads.push_back(channel_for(ctx_, store_, *c, s.user));
        ctx_.hub.emit_to_socket(s.id, "offline-dms", json{{"threads", threads}});
    }

    void on_disconnect(const SocketInfo& s) {
        open_windows_.erase(s.id);
        // Only the last socket to close marks the user as gone; closing one of several windows
        // must not move the time.
        if (ctx_.hub.has_other_socket(s.user.id, s.id)) return;
        // The upsert keeps a single row per user, overwritten at each departure.
        ctx_.db.exec(
            "INSERT INTO dm_presence(user_id, last_gone_at) VALUES(?, ?) "
            "ON CONFLICT(user_id) DO UPDATE SET last_gone_at = excluded.last_gone_at",
            s.user.id, ctx_.clock.now_ms());
    }

    ServerContext& ctx_;
    ChannelStore store_;
    std::map<std::string, std::set<std::string>> open_windows_;  // socket -> DM codes shown
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>
        last_buzz_;  // (sender, channel) -> ms
};

}  // namespace

void add_dm_partner_fields(ServerContext& ctx, const AuthUser& viewer, std::int64_t partner_id,
                           json& partner) {
    if (!partner.is_object()) return;
    // The grace lookup runs only when the partner is friends-only, so for other partners
    // friendsOnlyGrace is false without a query.
    const bool fo = dm_friends_only(ctx, partner_id);
    partner["dmFriendsOnly"] = fo;
    partner["friendsOnlyGrace"] = fo && grace_active(ctx, partner_id, viewer.id);
}

std::optional<std::string> dm_send_refusal(ServerContext& ctx, const ChannelRow& c,
                                           const AuthUser& sender) {
    if (!c.is_dm) return std::nullopt;
    const auto partner = partner_of(c, sender.id);
    if (partner == sender.id) return std::nullopt;
    // Blocks are tested first and bind administrators too, whereas the friends-only rule below
    // lets administrators through.
    if (blocked_between(ctx, sender.id, partner)) return "You cannot message this user.";
    // Grace is asked for the partner, not the sender. If friends-only user 7 has written to 9,
    // then 9 may answer; a message by 9 alone earns nothing.
    if (dm_friends_only(ctx, partner) && !sender.is_admin &&
        !are_friends(ctx, sender.id, partner) && !grace_active(ctx, partner, sender.id))
        return "This user only accepts messages from friends.";
    return std::nullopt;
}

void dm_after_send(ServerContext& ctx, const ChannelRow& c, const AuthUser& sender) {
    // Here the sender is the friends-only one: their own first message is what opens the
    // conversation to a partner who is not a friend.
    if (!c.is_dm || !dm_friends_only(ctx, sender.id)) return;
    const auto partner = partner_of(c, sender.id);
    if (partner == sender.id || are_friends(ctx, sender.id, partner)) return;
    const auto mine = ctx.db
                          .query_int(
                              "SELECT COUNT(*) FROM messages WHERE channel_id = ? AND user_id = ? "
                              "AND is_system = 0",
                              c.id, sender.id)
                          .value_or(0);
    // The count includes the message just stored, so 1 means this was the first. Later messages
    // change nothing for the partner and send no event.
    if (mine == 1)
        ctx.hub.emit_to_user(partner, "dm-friends-grace",
                             json{{"partnerId", sender.id}, {"active", true}});
}

void dm_after_mark_read(ServerContext& ctx, const ChannelRow& c, const AuthUser& reader,
                        std::int64_t message_id) {
    if (!c.is_dm || message_id <= 0) return;
    // Only the exact text "false" turns receipts off; an unset setting leaves them on.
    if (ctx.settings.get_or("dm_read_status", "") == "false") return;
    const auto partner = partner_of(c, reader.id);
    if (partner == reader.id) return;
    ctx.hub.emit_to_user(partner, "dm-message-read",
                         json{{"channelCode", c.code}, {"messageId", message_id}});
}

// Connects the rules above to the shared hooks. The lambdas hold ctx by reference, so it must
// outlive the registry.
void register_dm(FeatureRegistry& registry, ServerContext& ctx) {
    registry.limit_events("dm", {"start-dm", "delete-dm", "dm-buzz"});
    registry.add_migration("dm-001-tables",
                           "CREATE TABLE dm_settings ("
                           " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                           " friends_only INTEGER NOT NULL DEFAULT 0);"
                           "CREATE TABLE dm_presence ("
                           " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                           " last_gone_at INTEGER NOT NULL);");
    registry.add_user_fields([&ctx](const AuthUser& user, json& rec) {
        rec["dmFriendsOnly"] = dm_friends_only(ctx, user.id);
    });
    // Blocks and the friends-only rule stop new messages; edits, reactions and typing in a
    // conversation already held stay as they were.
    registry.add_send_check([&ctx](const SendAttempt& a) -> std::optional<std::string> {
        // Other kinds of attempt pass here without a look at the channel.
        if (a.kind != "message") return std::nullopt;
        return dm_send_refusal(ctx, a.channel, a.user);
    });
    registry.on_message_stored([&ctx](const StoredMessage& m) {
        if (!m.is_dm) return;
        auto c = ChannelStore(ctx).find_by_id(m.channel_id);
        // A bare user with only the id set is enough, because dm_after_send reads nothing else of
        // the sender. Code added there that needs a name or the admin flag would find defaults.
        AuthUser sender;
        sender.id = m.sender_id;
        if (c) dm_after_send(ctx, *c, sender);
    });
    registry.on_read([&ctx](const ChannelRow& c, const AuthUser& reader, std::int64_t message_id) {
        dm_after_mark_read(ctx, c, reader, message_id);
    });
    registry.add_channel_fields([&ctx](const ChannelRow& c, const AuthUser& viewer, json& channel) {
        if (c.is_dm)
            add_dm_partner_fields(ctx, viewer, partner_of(c, viewer.id), channel["dm_target"]);
    });
    // The handlers registered by install each hold a copy of this pointer, which keeps the object
    // alive after this function returns.
    auto dm = std::make_shared<Dm>(ctx);
    dm->install(registry, dm);
}

}  // namespace zc
