/*
 * Runs the staff's actions in a room: kicks, bans, disabling, restrictions, appointments, the
 * topic, and the Room Options and log reads. An action on a user starts in checked_request, which
 * resolves the room, the target and both ranks; most then need outranks. After that the handler
 * writes its row, logs it and acknowledges, with most changes also announced to the open windows.
 * The database holds the state between events: the send and entry checks registered at the end
 * read the same tables, so a disabled user, a text restriction or a kick takes effect through its
 * row.
 */
#include "features/room_moderation/room_moderation.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "common/text.h"
#include "core/accounts.h"
#include "core/audit.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"

namespace zc {
namespace {

// Both limits apply to the trimmed text.
constexpr std::size_t max_reason_chars = 500;
constexpr std::size_t max_topic_chars = 300;

// Rank of a user in one room; a moderator acts only on users of a lower rank.
// Server moderators (a role of level 50 or more in the room) stand between Kagawad and the owner.
enum class Rank { member = 0, tanod = 1, kagawad = 2, moderator = 3, owner = 4, admin = 5 };

// The optional reason of an action: absent or null is empty; anything but text is refused.
std::optional<std::string> reason_field(const json& p, std::string& error) {
    // An empty string is a valid result here, so callers test the optional and not the text. When
    // nothing is returned, `error` holds the refusal to send.
    auto it = p.find("reason");
    if (it == p.end() || it->is_null()) return std::string{};
    if (!it->is_string()) {
        error = "The reason must be text.";
        return std::nullopt;
    }
    auto r = trim(it->get<std::string>());
    if (utf8_length(r) > max_reason_chars) {
        error =
            "The reason is too long (at most " + std::to_string(max_reason_chars) + " characters).";
        return std::nullopt;
    }
    // The bytes are read as unsigned, or the bytes of non-ASCII letters could turn negative and
    // pass for control characters. A line break inside the reason is refused, a tab is not.
    for (unsigned char ch : r)
        if (ch < 0x20 && ch != '\t') {
            error = "The reason may not contain control characters.";
            return std::nullopt;
        }
    return r;
}

// Takes true, false, 0 and 1. Absent, null and wrong values such as 2 or "true" all give nothing,
// so a caller that must tell them apart looks at the payload itself, as on_disable does.
std::optional<bool> bool_field(const json& p, const char* name) {
    auto it = p.find(name);
    if (it == p.end() || it->is_null()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer() && (it->get<int>() == 0 || it->get<int>() == 1))
        return it->get<int>() == 1;
    return std::nullopt;
}

// The parts of an account that the checks here need, copied out of the account row by find_user.
struct Target {
    std::int64_t id = 0;
    std::string username;
    std::string display_name;
    bool is_admin = false;
};

std::optional<Target> find_user(ServerContext& ctx, std::int64_t id) {
    auto row = ctx.accounts.find_user(id);
    if (!row) return std::nullopt;
    return Target{row->id, row->username, row->display_name, row->role == "admin"};
}

// The first match from the top wins, so one user has one rank. A Tanod whose level in the room is
// 60 counts as moderator, while an owner with level 50 stays owner.
Rank rank_of(ServerContext& ctx, const ChannelRow& c, std::int64_t user_id, bool is_admin) {
    if (is_admin) return Rank::admin;
    // A moderator's level in the room stands between Kagawad and the owner.
    const RoomRank room = ChannelStore(ctx).room_rank(c, user_id);
    if (room == RoomRank::owner) return Rank::owner;
    if (Permissions(ctx).effective_level(user_id, c.id) >= 50) return Rank::moderator;
    switch (room) {
        case RoomRank::kagawad:
            return Rank::kagawad;
        case RoomRank::tanod:
            return Rank::tanod;
        default:
            break;
    }
    return Rank::member;
}

// Carries both lists in full, so a window can replace what it shows instead of applying a change.
json staff_lists(ServerContext& ctx, const ChannelRow& c) {
    ChannelStore store(ctx);
    return json{{"channelCode", c.code},
                {"enforcers", store.staff_ids(c.id, "enforcer")},
                {"seniorEnforcers", store.staff_ids(c.id, "senior")}};
}

json disabled_list(ServerContext& ctx, std::int64_t channel_id) {
    // The LEFT JOIN keeps an entry whose disabling user no longer has an account; an inner join
    // would drop it from the list though the user is still disabled.
    auto st = ctx.db.prepare(
        "SELECT d.user_id, u.username, u.display_name, d.reason, d.disabled_by, b.username, "
        "d.created_at"
        " FROM room_disabled_users d JOIN users u ON u.id = d.user_id LEFT JOIN users b ON b.id = "
        "d.disabled_by"
        " WHERE d.channel_id = ? ORDER BY d.created_at, d.user_id");
    st.bind(1, channel_id);
    json list = json::array();
    // An empty display name falls back to the username.
    while (st.step())
        list.push_back({{"user_id", st.get_int(0)},
                        {"username", st.get_text(1)},
                        {"display_name", st.get_text(2).empty() ? st.get_text(1) : st.get_text(2)},
                        {"reason", st.get_text(3)},
                        {"disabled_by", st.get_int(4)},
                        {"disabled_by_name", st.get_text(5)},
                        {"created_at", iso_time(st.get_int(6))}});
    return list;
}

// Tells the room's open windows, and the target's other windows, about a change.
void tell_room_and_user(ServerContext& ctx, const std::string& code, std::int64_t user_id,
                        const std::string& event, const json& payload) {
    const auto room = room_hub_name(code);
    ctx.hub.emit_to_room(room, event, payload);
    // A window that has the room open already got the event from the room emit and is skipped
    // here. With two windows, one of them in the room, each gets the event once.
    for (const auto& sid : ctx.hub.sockets_of_user(user_id)) {
        const auto rooms = ctx.hub.rooms_of(sid);
        if (std::find(rooms.begin(), rooms.end(), room) == rooms.end())
            ctx.hub.emit_to_socket(sid, event, payload);
    }
}

// Leaves two records of an action, one in room_moderation_log and one in the audit log. An action
// without a target passes the actor as target: the room log stores that id, since its column is
// NOT NULL, and the audit entry gets 0 instead.
void log_action(ServerContext& ctx, std::int64_t channel_id, std::int64_t actor,
                std::int64_t target, const std::string& action, const std::string& reason) {
    ctx.db.exec(
        "INSERT INTO room_moderation_log(channel_id, actor_id, target_id, action, reason, "
        "created_at)"
        " VALUES(?, ?, ?, ?, ?, ?)",
        channel_id, actor, target, action, reason, ctx.clock.now_ms());
    // The same action in the audit log, which the Room Options log and the audit window read.
    json details = json::object();
    // The key is left out for an empty reason, so the metadata is then an empty object.
    if (!reason.empty()) details["reason"] = reason;
    audit(ctx, AuditEntry(actor, action, "moderation")
                   .in_channel(channel_id)
                   .on_user(target == actor ? 0 : target)
                   .with(details));
}

// The checked parts of a moderation request: the room, the target, and the actor's rank there.
struct Request {
    // Held by value, so the request stays valid after the lookups that filled it are gone.
    ChannelRow room;
    Target target;
    Rank actor_rank = Rank::member;
    Rank target_rank = Rank::member;
};

// Sends the refusal itself, so a caller that gets nothing back just returns. A request that comes
// back has an actor with at least the rank of Tanod and a target that is neither the actor nor an
// administrator.
std::optional<Request> checked_request(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    const auto& user = ev.socket.user;
    // The handlers go on to look up more keys in the payload, which needs an object.
    if (!p.is_object()) {
        fail(ev, ctx, "A room code and a user id are needed.");
        return std::nullopt;
    }
    const auto code = code_field(p, "channelCode");
    if (!code) {
        fail(ev, ctx, "A room code is needed.");
        return std::nullopt;
    }
    const auto uid = id_field(p, "userId");
    if (!uid) {
        fail(ev, ctx, "A user id is needed.");
        return std::nullopt;
    }
    ChannelStore store(ctx);
    auto c = store.find_by_code(*code);
    // A missing room, a direct conversation and a room the user may not see get the same answer,
    // so the reply does not give away that a hidden room exists.
    if (!c || c->is_dm || !store.can_see(*c, user)) {
        fail(ev, ctx, "Room not found.");
        return std::nullopt;
    }
    auto target = find_user(ctx, *uid);
    if (!target) {
        fail(ev, ctx, "User not found.");
        return std::nullopt;
    }
    // The target's rank is a placeholder here and is filled in on the next line.
    Request r{*c, *target, rank_of(ctx, *c, user.id, user.is_admin), Rank::member};
    r.target_rank = rank_of(ctx, *c, target->id, target->is_admin);
    if (r.actor_rank == Rank::member) {
        fail(ev, ctx, "Only the room's staff can do that.");
        return std::nullopt;
    }
    if (target->id == user.id) {
        fail(ev, ctx, "You cannot do that to yourself.");
        return std::nullopt;
    }
    // Holds for administrators acting on each other too. The target's rank is therefore at most
    // owner in a returned request, and an administrator outranks each target that gets this far.
    if (target->is_admin) {
        fail(ev, ctx, "Administrators cannot be moderated in rooms.");
        return std::nullopt;
    }
    return r;
}

// Kick, ban, unban, disable and restrictions: only on users of a lower rank.
bool outranks(ServerContext& ctx, SocketEvent& ev, const Request& r) {
    // The comparison is strict: a Kagawad (2) may act on a Tanod (1), but not on another Kagawad
    // or on a moderator (3). Like checked_request, this sends its own refusal.
    if (r.actor_rank > r.target_rank) return true;
    // Between two moderators their levels decide.
    if (r.actor_rank == Rank::moderator && r.target_rank == Rank::moderator &&
        Permissions(ctx).outranks(ev.socket.user.id, r.target.id, r.room.id))
        return true;
    fail(ev, ctx,
         r.target_rank == Rank::owner ? "You cannot act on the room owner."
                                      : "You cannot act on staff of your own rank or higher.");
    return false;
}

// Kick and ban differ in the rows they write and the names they report; the checks, the notice and
// the eviction are shared. The reason is checked before the first write, so a refused request
// changes nothing.
void on_kick_or_ban(ServerContext& ctx, SocketEvent& ev, bool ban) {
    auto r = checked_request(ctx, ev);
    if (!r || !outranks(ctx, ev, *r)) return;
    std::string error;
    const auto reason = reason_field(ev.payload(), error);
    if (!reason) return fail(ev, ctx, error);
    const auto now = ctx.clock.now_ms();
    if (ban) {
        ctx.db.exec(
            "INSERT OR REPLACE INTO room_bans(channel_id, user_id, reason, created_at) VALUES(?, "
            "?, ?, ?)",
            r->room.id, r->target.id, *reason, now);
        // The banning user is kept in a table of its own, which action_rows joins to the ban to
        // show who did it.
        ctx.db.exec(
            "INSERT OR REPLACE INTO room_ban_details(channel_id, user_id, banned_by) VALUES(?, ?, "
            "?)",
            r->room.id, r->target.id, ev.socket.user.id);
    } else {
        // A second kick replaces the first and starts its time anew. The row must be stored before
        // the eviction below, so that a client which tries to come back at once meets the entry
        // check.
        ctx.db.exec(
            "INSERT OR REPLACE INTO room_kicks(channel_id, user_id, reason, kicked_by, created_at) "
            "VALUES(?, ?, ?, ?, ?)",
            r->room.id, r->target.id, *reason, ev.socket.user.id, now);
    }
    log_action(ctx, r->room.id, ev.socket.user.id, r->target.id,
               ban ? "room_ban_user" : "room_kick_user", *reason);
    const json note{{"channelCode", r->room.code}, {"userId", r->target.id}, {"reason", *reason}};
    tell_room_and_user(ctx, r->room.code, r->target.id,
                       ban ? "room:user_banned" : "room:user_kicked", note);
    // The target's windows leave at once, whatever their client does with the notice.
    ctx.registry.evict_from_room(r->room.code, r->target.id);
    ev.ack.ok();
}

// Lifting a ban needs the same higher rank as setting one, so a Tanod cannot unban a Kagawad.
void on_unban(ServerContext& ctx, SocketEvent& ev) {
    auto r = checked_request(ctx, ev);
    if (!r || !outranks(ctx, ev, *r)) return;
    ctx.db.exec("DELETE FROM room_bans WHERE channel_id = ? AND user_id = ?", r->room.id,
                r->target.id);
    // changes() speaks of the latest statement, so it must be read before the next DELETE runs.
    if (ctx.db.changes() == 0) return fail(ev, ctx, "That user is not banned from this room.");
    // If this row stayed behind, a later ban stored without details would show the earlier banning
    // user.
    ctx.db.exec("DELETE FROM room_ban_details WHERE channel_id = ? AND user_id = ?", r->room.id,
                r->target.id);
    log_action(ctx, r->room.id, ev.socket.user.id, r->target.id, "room_unban_user", "");
    ev.ack.ok();
}

// Whether a kick has run out is judged when its row is read, so this can also delete a row whose
// time has passed.
void on_unkick(ServerContext& ctx, SocketEvent& ev) {
    auto r = checked_request(ctx, ev);
    if (!r || !outranks(ctx, ev, *r)) return;
    ctx.db.exec("DELETE FROM room_kicks WHERE channel_id = ? AND user_id = ?", r->room.id,
                r->target.id);
    if (ctx.db.changes() == 0) return fail(ev, ctx, "That user is not kicked from this room.");
    log_action(ctx, r->room.id, ev.socket.user.id, r->target.id, "unkick_user", "");
    ev.ack.ok();
}

void on_disable(ServerContext& ctx, SocketEvent& ev) {
    auto r = checked_request(ctx, ev);
    if (!r || !outranks(ctx, ev, *r)) return;
    const json& p = ev.payload();
    // An absent or null "remove" means disable.
    const bool remove =
        p.contains("remove") && !p["remove"].is_null() && bool_field(p, "remove").value_or(false);
    // Without this check a wrong value such as 2 would have fallen back to false above, and the
    // user would be disabled by a request that was not understood.
    if (p.contains("remove") && !p["remove"].is_null() && !bool_field(p, "remove"))
        return fail(ev, ctx, "remove must be true or false.");
    // A reason sent along with a removal is not read.
    if (remove) {
        ctx.db.exec("DELETE FROM room_disabled_users WHERE channel_id = ? AND user_id = ?",
                    r->room.id, r->target.id);
        if (ctx.db.changes() == 0) return fail(ev, ctx, "That user is not disabled in this room.");
        log_action(ctx, r->room.id, ev.socket.user.id, r->target.id, "room_enable_user", "");
    } else {
        std::string error;
        const auto reason = reason_field(p, error);
        if (!reason) return fail(ev, ctx, error);
        // Disabling a user again overwrites the reason, the acting user and the time; the primary
        // key allows one row per user and room.
        ctx.db.exec(
            "INSERT OR REPLACE INTO room_disabled_users(channel_id, user_id, reason, disabled_by, "
            "created_at)"
            " VALUES(?, ?, ?, ?, ?)",
            r->room.id, r->target.id, *reason, ev.socket.user.id, ctx.clock.now_ms());
        log_action(ctx, r->room.id, ev.socket.user.id, r->target.id, "room_disable_user", *reason);
        ctx.registry.room_restricted(r->room.code, r->target.id, "disabled");
    }
    // The list is read after the write, so the windows get it with this change already in it.
    tell_room_and_user(ctx, r->room.code, r->target.id,
                       remove ? "room:user_enabled" : "room:user_disabled",
                       json{{"channelCode", r->room.code},
                            {"userId", r->target.id},
                            {"disabledList", disabled_list(ctx, r->room.id)}});
    ev.ack.ok();
}

void on_set_restriction(ServerContext& ctx, SocketEvent& ev) {
    auto r = checked_request(ctx, ev);
    if (!r || !outranks(ctx, ev, *r)) return;
    const json& p = ev.payload();
    // A missing or non-text type becomes an empty string, matches no column and is refused below.
    const auto type_it = p.find("type");
    const std::string type =
        type_it != p.end() && type_it->is_string() ? type_it->get<std::string>() : "";
    // The column comes from this fixed table, never from the request.
    const char* column = type == "voice"    ? "voice_disabled"
                         : type == "text"   ? "text_disabled"
                         : type == "camera" ? "camera_disabled"
                                            : nullptr;
    if (!column) return fail(ev, ctx, "type must be voice, text or camera.");
    const auto disabled = bool_field(p, "disabled");
    if (!disabled) return fail(ev, ctx, "disabled must be true or false.");
    // Two steps, so that one restriction can change without touching the others. The INSERT makes
    // sure a row exists, and the UPDATE sets one column: a user with text already disabled keeps
    // that when voice is disabled. INSERT OR REPLACE would reset the other columns.
    ctx.db.exec("INSERT OR IGNORE INTO room_restrictions(channel_id, user_id) VALUES(?, ?)",
                r->room.id, r->target.id);
    // SQL cannot bind a column name as a parameter, so it is joined into the text.
    ctx.db.exec(std::string("UPDATE room_restrictions SET ") + column +
                    " = ? WHERE channel_id = ? AND user_id = ?",
                *disabled ? 1 : 0, r->room.id, r->target.id);
    // The type and the new state form the action name: "voice" with true is logged as
    // "room_voice_disable", with false as "room_voice_enable".
    log_action(ctx, r->room.id, ev.socket.user.id, r->target.id,
               "room_" + type + (*disabled ? "_disable" : "_enable"), "");
    // Text needs no such call: the send check reads text_disabled whenever a message is attempted.
    if (*disabled && (type == "voice" || type == "camera"))
        ctx.registry.room_restricted(r->room.code, r->target.id, type);
    tell_room_and_user(ctx, r->room.code, r->target.id, "room:user-restriction-updated",
                       json{{"channelCode", r->room.code},
                            {"userId", r->target.id},
                            {"type", type},
                            {"disabled", *disabled}});
    ev.ack.ok();
}

// Has rules of its own instead of outranks, because rank alone does not decide who may appoint
// whom.
void on_set_enforcer(ServerContext& ctx, SocketEvent& ev) {
    auto r = checked_request(ctx, ev);
    if (!r) return;
    const json& p = ev.payload();
    // Absent means appoint, but an explicit null is refused here, unlike in on_disable.
    const auto remove = p.contains("remove") ? bool_field(p, "remove") : std::optional(false);
    if (!remove) return fail(ev, ctx, "remove must be true or false.");
    const auto senior = p.contains("isSenior") ? bool_field(p, "isSenior") : std::optional(false);
    // A wrong isSenior is overlooked for a removal, which does not use it. For an appointment it
    // is refused, and the code below relies on that when it reads the value of `senior`.
    if (!senior && !*remove) return fail(ev, ctx, "isSenior must be true or false.");
    if (r->target_rank == Rank::owner) return fail(ev, ctx, "The room owner is not appointed.");
    // Listed by name and not compared by order: a moderator stands above Kagawad in Rank, yet that
    // rank gives no right to appoint.
    const bool full = r->actor_rank == Rank::admin || r->actor_rank == Rank::owner;
    if (!full) {
        // A Kagawad appoints and removes Tanod only, and never touches another Kagawad.
        if (r->actor_rank != Rank::kagawad)
            return fail(ev, ctx, "Only the room owner or a Kagawad can manage Tanod.");
        if (r->target_rank == Rank::kagawad)
            return fail(ev, ctx, "You cannot act on staff of your own rank or higher.");
        if (!*remove && senior.value_or(false))
            return fail(ev, ctx, "Only the room owner can appoint a Kagawad.");
    }
    const auto uid = ev.socket.user.id;
    // Asks for the place on the room's staff and not for the Rank, which can hide it: a Tanod with
    // level 50 has the rank moderator but can still be removed as Tanod. It is read before the
    // DELETE because the logged action depends on the old place.
    const auto before = ChannelStore(ctx).room_rank(r->room, r->target.id);
    if (*remove) {
        if (before != RoomRank::tanod && before != RoomRank::kagawad)
            return fail(ev, ctx, "That user is not on the room's staff.");
        ctx.db.exec("DELETE FROM room_staff WHERE channel_id = ? AND user_id = ?", r->room.id,
                    r->target.id);
        log_action(ctx, r->room.id, uid, r->target.id,
                   before == RoomRank::kagawad ? "revoke_senior_enforcer" : "revoke_enforcer", "");
    } else {
        // These two words are the ones staff_lists asks for, so they must stay the same in both
        // places.
        const std::string level = *senior ? "senior" : "enforcer";
        ctx.db.exec("INSERT OR REPLACE INTO room_staff(channel_id, user_id, level) VALUES(?, ?, ?)",
                    r->room.id, r->target.id, level);
        log_action(ctx, r->room.id, uid, r->target.id,
                   *senior ? "assign_senior_enforcer" : "assign_enforcer", "");
    }
    tell_room_and_user(ctx, r->room.code, r->target.id, "room:enforcer-updated",
                       staff_lists(ctx, r->room));
    ev.ack.ok();
}

// Room topic: administrators, the room owner and its Tanod.
void on_set_topic(ServerContext& ctx, SocketEvent& ev) {
    // There is no target user, so checked_request does not fit and the room checks are repeated
    // here. The room code comes under the key "code", not "channelCode".
    const json& p = ev.payload();
    const auto& user = ev.socket.user;
    const auto code = code_field(p, "code");
    if (!code) return fail(ev, ctx, "A room code is needed.");
    ChannelStore store(ctx);
    auto c = store.find_by_code(*code);
    if (!c || c->is_dm || !store.can_see(*c, user)) return fail(ev, ctx, "Room not found.");
    const RoomRank rank = store.room_rank(*c, user.id);
    // Goes by the place on the room's staff, not by Rank. A Kagawad is not named, so one needs the
    // set_channel_topic permission.
    const bool may = user.is_admin || rank == RoomRank::owner || rank == RoomRank::tanod ||
                     Permissions(ctx).may(user, "set_channel_topic", c->id);
    if (!may) return fail(ev, ctx, "Only the room owner or a Tanod can set the topic.");
    if (p.contains("topic") && !p["topic"].is_null() && !p["topic"].is_string())
        return fail(ev, ctx, "The topic must be text.");
    // An absent or null topic gives an empty string, which clears the topic.
    const std::string topic =
        p.contains("topic") && p["topic"].is_string() ? trim(p["topic"].get<std::string>()) : "";
    if (utf8_length(topic) > max_topic_chars)
        return fail(
            ev, ctx,
            "The topic is too long (at most " + std::to_string(max_topic_chars) + " characters).");
    // Line breaks are allowed here, unlike in a reason.
    for (unsigned char ch : topic)
        if (ch < 0x20 && ch != '\n' && ch != '\t')
            return fail(ev, ctx, "The topic may not contain control characters.");
    store.set_topic(c->code, topic);
    // The actor stands in for the target, which log_action turns into an audit entry without a
    // target user.
    log_action(ctx, c->id, user.id, user.id, "set_room_topic", "");
    // Everyone who may see the room keeps its topic in the channel list.
    const json changed = {{"code", c->code}, {"topic", topic}};
    ctx.hub.emit_to_users(store.online_viewers(*c), "channel-topic-changed", changed);
    ev.ack.ok();
}

// Bans and kicks in force, each with who did it: {user_id, username, banned_by_name, created_at,
// reason}.
json action_rows(ServerContext& ctx, const ChannelRow& c, bool bans) {
    // The default and the bounds must match those in the entry check, or the list would show other
    // kicks than the ones that keep users out. The upper bound of 525,600 minutes is 365 days.
    const auto kick_minutes = ctx.settings.get_int("room_kick_minutes", 10, 0, 525600);
    // Both queries return the same six columns in the same order, so one loop can read either. The
    // LEFT JOINs keep an action whose author is unknown or has no account any more.
    auto st = ctx.db.prepare(
        bans ? "SELECT x.user_id, u.username, u.display_name, b.username, x.created_at, x.reason"
               " FROM room_bans x JOIN users u ON u.id = x.user_id"
               " LEFT JOIN room_ban_details d ON d.channel_id = x.channel_id AND d.user_id = "
               "x.user_id LEFT JOIN users b ON b.id = d.banned_by"
               " WHERE x.channel_id = ? ORDER BY x.created_at DESC, x.user_id"
             : "SELECT x.user_id, u.username, u.display_name, b.username, x.created_at, x.reason"
               " FROM room_kicks x JOIN users u ON u.id = x.user_id"
               " LEFT JOIN users b ON b.id = x.kicked_by"
               " WHERE x.channel_id = ? AND x.created_at >= ? ORDER BY x.created_at DESC, "
               "x.user_id");
    st.bind(1, c.id);
    // Kicks that have run out no longer keep anyone out.
    if (!bans) st.bind(2, ctx.clock.now_ms() - kick_minutes * 60'000);
    json list = json::array();
    // The "username" key carries the display name when there is one.
    while (st.step())
        list.push_back({{"user_id", st.get_int(0)},
                        {"username", st.get_text(2).empty() ? st.get_text(1) : st.get_text(2)},
                        {"banned_by_name", st.get_text(3)},
                        {"created_at", iso_time(st.get_int(4))},
                        {"reason", st.get_text(5)}});
    return list;
}

// The room for a Room Options read, or nothing after the refusal was sent. The window opens for
// administrators, the owner, its Kagawad and moderators; the log for the owner and administrators.
std::optional<ChannelRow> options_room(ServerContext& ctx, SocketEvent& ev, bool log) {
    const auto code = code_field(ev.payload(), "channelCode");
    ChannelStore store(ctx);
    // A missing code is treated as an unknown room and gets the same refusal.
    auto c = code ? store.find_by_code(*code) : std::nullopt;
    const auto& user = ev.socket.user;
    if (!c || c->is_dm || !store.can_see(*c, user)) {
        fail(ev, ctx, "Room not found.");
        return std::nullopt;
    }
    const Rank rank = rank_of(ctx, *c, user.id, user.is_admin);
    // A moderator (3) may open the window but not read the log, which takes owner (4) or
    // administrator (5). A Tanod (1) gets neither.
    if (log ? rank < Rank::owner : rank < Rank::kagawad) {
        fail(ev, ctx,
             log ? "Only the room owner can read the room's log."
                 : "Only the room's staff can open Room Options.");
        return std::nullopt;
    }
    return c;
}

void on_options_data(ServerContext& ctx, SocketEvent& ev) {
    auto c = options_room(ctx, ev, false);
    if (!c) return;
    const json data = {{"channelCode", c->code},
                       {"settings", room_settings(ctx, c->id)},
                       {"disabled", disabled_list(ctx, c->id)},
                       {"bans", action_rows(ctx, *c, true)},
                       {"kicks", action_rows(ctx, *c, false)}};
    // Goes to the asking window alone and not to the room, since it holds the reasons of bans and
    // kicks. The data travels as an event; the acknowledgement just confirms it.
    ctx.hub.emit_to_socket(ev.socket.id, "room-options-data", data);
    if (ev.ack) ev.ack.ok();
}

constexpr std::int64_t room_log_page = 50;

// The room's entries of the audit log, its sub-rooms' with them, newest first.
void on_room_logs(ServerContext& ctx, SocketEvent& ev) {
    auto c = options_room(ctx, ev, true);
    if (!c) return;
    const json& p = ev.payload();
    std::int64_t offset = 0;
    if (p.contains("offset") && !p["offset"].is_null()) {
        if (!p["offset"].is_number_integer() || p["offset"].get<std::int64_t>() < 0)
            return fail(ev, ctx, "offset must be a whole number of 0 or more.");
        // The cap limits how many rows the database has to step over. The reply carries the capped
        // value, so the client sees which offset was used.
        offset = std::min<std::int64_t>(p["offset"].get<std::int64_t>(), 1'000'000);
    }
    // The numbered ?1 lets one bound id serve both conditions. Only direct sub-rooms are included,
    // not theirs in turn. Sorting by id after the time keeps entries of the same millisecond in a
    // fixed order, so pages do not overlap through ties.
    auto st = ctx.db.prepare(
        "SELECT action, category, severity, actor_name, target_user_name, target_channel_id,"
        " target_channel_name, metadata, created_at FROM audit_logs"
        " WHERE target_channel_id = ?1 OR target_channel_id IN"
        " (SELECT id FROM channels WHERE parent_channel_id = ?1)"
        " ORDER BY created_at DESC, id DESC LIMIT ?2 OFFSET ?3");
    st.bind(1, c->id);
    // One row more than a page shows whether another page follows, without a count. With 120
    // entries, offset 0 reads 51 and reports more, while offset 100 reads 20 and does not.
    st.bind(2, room_log_page + 1);
    st.bind(3, offset);
    json logs = json::array();
    while (st.step()) {
        // With exceptions turned off, broken JSON gives a value that is not an object, and the
        // entry is sent with empty metadata instead of failing the whole page.
        json meta = json::parse(st.get_text(7), nullptr, false);
        logs.push_back({{"action", st.get_text(0)},
                        {"category", st.get_text(1)},
                        {"severity", st.get_text(2)},
                        {"actor_name", st.get_text(3)},
                        {"target_user_name", st.get_text(4)},
                        {"target_channel_id", st.get_int(5)},
                        {"target_channel_name", st.get_text(6)},
                        {"metadata", meta.is_object() ? meta : json::object()},
                        {"created_at", iso_time(st.get_int(8))}});
    }
    const bool more = static_cast<std::int64_t>(logs.size()) > room_log_page;
    // The extra row was read just as a sign; it comes again as the first entry of the next page.
    if (more) logs.erase(logs.end() - 1);
    ctx.hub.emit_to_socket(ev.socket.id, "room-logs-data",
                           {{"channelCode", c->code},
                            {"roomId", c->id},
                            {"logs", logs},
                            {"offset", offset},
                            {"hasMore", more}});
    if (ev.ack) ev.ack.ok();
}

}  // namespace

void register_room_moderation(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("moderation",
                   {"room-kick-user", "room-ban-user", "room-unban-user", "unkick-user",
                    "room-disable-user", "room-set-user-restriction", "room-set-enforcer"});
    r.limit_events("rooms", {"set-channel-topic"});
    // The primary keys hold one row per user and room, which the INSERT OR REPLACE statements rely
    // on. Rows go with their room or their user, but the columns for the acting staff have no
    // foreign key: a kick or a disabled entry outlasts the account that made it.
    r.add_migration(
        "room-moderation-001-tables",
        "CREATE TABLE room_disabled_users ("
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " reason TEXT NOT NULL DEFAULT '', disabled_by INTEGER NOT NULL, created_at INTEGER NOT "
        "NULL,"
        " PRIMARY KEY(channel_id, user_id));"
        "CREATE TABLE room_kicks ("
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " reason TEXT NOT NULL DEFAULT '', kicked_by INTEGER NOT NULL, created_at INTEGER NOT NULL,"
        " PRIMARY KEY(channel_id, user_id));"
        "CREATE TABLE room_ban_details ("
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " banned_by INTEGER NOT NULL,"
        " PRIMARY KEY(channel_id, user_id));"
        "CREATE TABLE room_moderation_log ("
        " id INTEGER PRIMARY KEY,"
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " actor_id INTEGER NOT NULL, target_id INTEGER NOT NULL,"
        " action TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);"
        "CREATE INDEX room_moderation_log_channel ON room_moderation_log(channel_id, id);");
    // A user disabled in a room, or with text restricted there, writes nothing in it by any event.
    r.add_send_check([&ctx](const SendAttempt& a) -> std::optional<std::string> {
        // A returned text refuses the message; returning nothing lets it pass. Direct
        // conversations have no room staff and are left out.
        if (a.channel.is_dm) return std::nullopt;
        // A user without a restrictions row counts as unrestricted, hence the 0.
        if (ctx.db
                .query_int("SELECT text_disabled FROM room_restrictions WHERE channel_id = ? AND "
                           "user_id = ?",
                           a.channel.id, a.user.id)
                .value_or(0) != 0)
            return "Text is disabled for you in this room.";
        // The row itself is the mark: on_disable deletes it to enable the user again.
        if (ctx.db.query_int(
                "SELECT 1 FROM room_disabled_users WHERE channel_id = ? AND user_id = ?",
                a.channel.id, a.user.id))
            return "You have been disabled in this room.";
        return std::nullopt;
    });
    // A kick keeps the user out for a while (the setting `room_kick_minutes`, 10 by default)
    // or until the room's staff lift it ("unkick-user"): no coming back and posting at once.
    r.add_entry_check(
        [&ctx](const ChannelRow& c, const AuthUser& user) -> std::optional<std::string> {
            // Administrators pass even with a kick stored, for instance one from before they got
            // that role.
            if (c.is_dm || user.is_admin) return std::nullopt;
            const auto at = ctx.db.query_int(
                "SELECT created_at FROM room_kicks WHERE channel_id = ? AND user_id = ?", c.id,
                user.id);
            if (!at) return std::nullopt;
            const auto minutes = ctx.settings.get_int("room_kick_minutes", 10, 0, 525600);
            // A kick at 1,000,000 ms with 10 minutes refuses entry until 1,600,000 ms and admits
            // from then on. The setting is read at each attempt, so a change also shortens or
            // lengthens kicks already given; 0 makes a kick a mere eviction.
            if (ctx.clock.now_ms() < *at + minutes * 60'000)
                return "You have been kicked from this room.";
            return std::nullopt;
        });
    // The last argument picks the action: false for a kick here, true for a ban below.
    r.on_event("room-kick-user", [&ctx](SocketEvent& ev) { on_kick_or_ban(ctx, ev, false); });
    r.on_event("unkick-user", [&ctx](SocketEvent& ev) { on_unkick(ctx, ev); });
    r.on_event("room-ban-user", [&ctx](SocketEvent& ev) { on_kick_or_ban(ctx, ev, true); });
    r.on_event("room-unban-user", [&ctx](SocketEvent& ev) { on_unban(ctx, ev); });
    r.on_event("room-disable-user", [&ctx](SocketEvent& ev) { on_disable(ctx, ev); });
    r.on_event("room-set-user-restriction",
               [&ctx](SocketEvent& ev) { on_set_restriction(ctx, ev); });
    r.on_event("room-set-enforcer", [&ctx](SocketEvent& ev) { on_set_enforcer(ctx, ev); });
    r.on_event("set-channel-topic", [&ctx](SocketEvent& ev) { on_set_topic(ctx, ev); });
    r.on_event("get-room-options-data", [&ctx](SocketEvent& ev) { on_options_data(ctx, ev); });
    r.on_event("get-room-logs", [&ctx](SocketEvent& ev) { on_room_logs(ctx, ev); });
}

}  // namespace zc
