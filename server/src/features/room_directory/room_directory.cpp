#include "features/room_directory/room_directory.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/accounts.h"
#include "core/audit.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/request.h"
#include "core/social.h"
#include "features/room_directory/banners.h"
#include "features/room_directory/rules.h"

namespace zc {
namespace {

// A room counts as active while its last message is this recent.
constexpr std::int64_t active_window_ms = 5 * 60 * 1000;
// Rooms an ordinary user may own at once, unless the setting says otherwise.
constexpr int default_rooms_per_user = 5;
// Creations per user within the window below, so that delete-and-create loops stay slow.
constexpr std::size_t creations_per_window = 10;
constexpr std::int64_t creation_window_ms = 60 * 60 * 1000;

const char* const not_found = "Room not found.";
const char* const not_allowed = "You are not allowed to manage this room.";

struct DirectoryState {
    std::unordered_map<std::int64_t, std::deque<std::int64_t>> creations;  // user id -> times (ms)
};

std::vector<std::int64_t> online_viewers(ServerContext& ctx, const ChannelRow& room) {
    return ChannelStore(ctx).online_viewers(room);
}

// The room as every viewer's list holds it, built once: the per-user fields are those of a
// viewer who has not joined it yet, and the client keeps its own when it already lists the room.
json listed_room(ServerContext& ctx, const ChannelRow& room) {
    AuthUser nobody;
    ChannelStore store(ctx);
    json j = store.channel_json(room, nobody);
    j["is_member"] = 0;
    j["isFavorite"] = false;
    j["unreadCount"] = 0;
    return j;
}

// The room of a {code} payload that the user may see and manage; refuses otherwise.
// Deleting needs the owner, an administrator or the right to delete rooms; the other changes
// need the owner or a moderator's level in that room.
std::optional<ChannelRow> managed_room(ServerContext& ctx, SocketEvent& ev, bool deleting = false) {
    auto code = room_rules::read_code(ev.payload());
    if (!code) {
        fail(ev, ctx, "Send the room code.", RefusalNote::always_error_msg);
        return std::nullopt;
    }
    ChannelStore store(ctx);
    auto room = store.find_by_code(*code);
    // Rooms the user cannot see answer like missing ones, so private codes cannot be probed.
    // Its owner always finds it, member or not.
    const bool owner = room && room->created_by == ev.socket.user.id;
    if (!room || room->is_dm || (!owner && !store.can_see(*room, ev.socket.user))) {
        fail(ev, ctx, not_found, RefusalNote::always_error_msg);
        return std::nullopt;
    }
    const auto standing = Permissions(ctx).standing(ev.socket.user.id, room->id);
    const bool allowed =
        deleting ? standing.has("delete_channel") : standing.admin || standing.level >= 50;
    if (!owner && !allowed) {
        fail(ev, ctx, not_allowed, RefusalNote::always_error_msg);
        return std::nullopt;
    }
    return room;
}

int rooms_per_user(ServerContext& ctx) {
    const std::string v = ctx.settings.get_or("max_rooms_per_user", "");
    try {
        const int n = v.empty() ? default_rooms_per_user : std::stoi(v);
        return n < 0 ? default_rooms_per_user : n;
    } catch (...) {
        return default_rooms_per_user;
    }
}

bool creation_allowed(DirectoryState& st, std::int64_t user_id, std::int64_t now) {
    auto& times = st.creations[user_id];
    while (!times.empty() && times.front() <= now - creation_window_ms) times.pop_front();
    return times.size() < creations_per_window;
}

// Why the user may not create a room now, or nothing; a creation that may go ahead is counted.
// A listed room needs the right to create rooms; an invite-only room that nobody else sees
// only the per-user limits.
std::optional<std::string> creation_refusal(ServerContext& ctx, DirectoryState& st,
                                            const AuthUser& user, bool listed) {
    const json record = ctx.accounts.user_record(user, ctx.registry);
    if (listed && !room_rules::can_create_room(record))
        return "You are not allowed to create rooms.";
    if (room_rules::is_room_manager_level(record)) return std::nullopt;
    const std::int64_t now = ctx.clock.now_ms();
    const auto owned = ctx.db.query_int(
        "SELECT COUNT(*) FROM channels WHERE is_dm = 0 AND created_by = ?", user.id);
    const int cap = rooms_per_user(ctx);
    if (owned.value_or(0) >= cap)
        return "You already own " + std::to_string(cap) + " rooms. Delete one to create another.";
    if (!creation_allowed(st, user.id, now))
        return "You are creating rooms too quickly. Try again later.";
    st.creations[user.id].push_back(now);
    return std::nullopt;
}

// The new room goes to its creator's windows and to the lists of everyone who may see it.
json announce_new_room(ServerContext& ctx, const ChannelRow& room, const AuthUser& user) {
    ChannelStore store(ctx);
    const json channel = store.channel_json(room, user);
    ctx.hub.emit_to_user(user.id, "channel-created", channel);
    auto viewers = online_viewers(ctx, room);
    std::erase(viewers, user.id);
    ctx.hub.emit_to_users(viewers, "channel-added", listed_room(ctx, room));
    return channel;
}

void on_create(ServerContext& ctx, DirectoryState& st, SocketEvent& ev) {
    const AuthUser& user = ev.socket.user;
    auto read = room_rules::read_new_room(ev.payload());
    if (auto* p = std::get_if<room_rules::Problem>(&read)) {
        const json record = ctx.accounts.user_record(user, ctx.registry);
        if (!room_rules::can_create_room(record))
            return fail(ev, ctx, "You are not allowed to create rooms.",
                        RefusalNote::always_error_msg);
        return fail(ev, ctx, p->error, RefusalNote::always_error_msg);
    }
    if (auto why = creation_refusal(ctx, st, user, true))
        return fail(ev, ctx, *why, RefusalNote::always_error_msg);
    const auto& req = std::get<room_rules::NewRoom>(read);
    ChannelStore store(ctx);
    const ChannelRow room =
        store.create_room(req.name, user.id, req.is_private, req.room_category, req.country_code);
    ev.ack.ok({{"channel", announce_new_room(ctx, room, user)}});
}

// "create-private-room" {name, targetUserId}: a new invite-only room of the user's, with the
// target invited into it. Nothing is created for a target that cannot be invited.
void on_create_private(ServerContext& ctx, DirectoryState& st, SocketEvent& ev) {
    const AuthUser& user = ev.socket.user;
    auto name = room_rules::read_name(ev.payload());
    if (auto* p = std::get_if<room_rules::Problem>(&name))
        return fail(ev, ctx, p->error, RefusalNote::always_error_msg);
    auto target = id_field(ev.payload(), "targetUserId");
    if (!target) return fail(ev, ctx, "Choose someone to invite.", RefusalNote::always_error_msg);
    if (*target == user.id)
        return fail(ev, ctx, "You cannot invite yourself.", RefusalNote::always_error_msg);
    if (!ctx.accounts.find_active_user(*target))
        return fail(ev, ctx, "User not found.", RefusalNote::always_error_msg);
    if (blocked_between(ctx, user.id, *target))
        return fail(ev, ctx, "You cannot invite this user.", RefusalNote::always_error_msg);
    if (auto why = creation_refusal(ctx, st, user, false))
        return fail(ev, ctx, *why, RefusalNote::always_error_msg);
    ChannelStore store(ctx);
    const ChannelRow room =
        store.create_room(std::get<std::string>(name), user.id, true, "general", "");
    const json channel = announce_new_room(ctx, room, user);
    if (auto why = ctx.registry.invite_to_room(room, user, *target))
        return fail(ev, ctx, *why, RefusalNote::always_error_msg);
    ev.ack.ok({{"channel", channel}});
}

void on_rename(ServerContext& ctx, SocketEvent& ev) {
    auto room = managed_room(ctx, ev);
    if (!room) return;
    // A room tier may allow longer names than everyone else's 50.
    const auto tier_limit = ctx.registry.room_tier_limit(room->code, "roomNameCharLimit");
    const std::size_t limit =
        tier_limit ? std::max<std::size_t>(
                         room_rules::max_name_chars,
                         static_cast<std::size_t>(std::min<std::int64_t>(*tier_limit, 200)))
                   : room_rules::max_name_chars;
    auto name = room_rules::read_name(ev.payload(), "name", limit);
    if (auto* p = std::get_if<room_rules::Problem>(&name))
        return fail(ev, ctx, p->error, RefusalNote::always_error_msg);
    const std::string& next = std::get<std::string>(name);
    if (next == room->name) return ev.ack.ok({{"code", room->code}, {"name", next}});
    ChannelStore store(ctx);
    if (!store.rename(room->code, next))
        return fail(ev, ctx, not_found, RefusalNote::always_error_msg);
    audit(ctx, AuditEntry(ev.socket.user.id, "rename_channel", "channels")
                   .in_channel(room->id)
                   .with({{"from", room->name}}));
    room->name = next;
    const json payload = {{"code", room->code}, {"name", next}};
    ctx.hub.emit_to_users(online_viewers(ctx, *room), "channel-renamed", payload);
    ev.ack.ok(payload);
}

void on_toggle_private(ServerContext& ctx, SocketEvent& ev) {
    auto room = managed_room(ctx, ev);
    if (!room) return;
    ChannelStore store(ctx);
    const bool next = !room->is_private;
    const auto before = online_viewers(ctx, *room);
    if (!store.set_private(room->code, next))
        return fail(ev, ctx, not_found, RefusalNote::always_error_msg);
    room = store.find_by_code(room->code);
    if (!room) return fail(ev, ctx, not_found, RefusalNote::always_error_msg);
    // Who still sees it gets it again; who no longer does sees it go.
    const auto after = online_viewers(ctx, *room);
    const std::set<std::int64_t> seeing(after.begin(), after.end());
    const json listed = listed_room(ctx, *room);
    ctx.hub.emit_to_users(after, "channel-added", listed);
    std::vector<std::int64_t> lost;
    for (auto id : before)
        if (!seeing.count(id)) lost.push_back(id);
    ctx.hub.emit_to_users(lost, "channel-deleted", json{{"code", room->code}});
    ev.ack.ok({{"code", room->code}, {"isPrivate", next}});
}

void on_delete(ServerContext& ctx, SocketEvent& ev) {
    auto room = managed_room(ctx, ev, true);
    if (!room) return;
    ChannelStore store(ctx);
    // Who may see it is decided before it is gone.
    const auto told = online_viewers(ctx, *room);
    if (!store.remove(room->code)) return fail(ev, ctx, not_found, RefusalNote::always_error_msg);
    const json payload = {{"code", room->code}};
    ctx.hub.emit_to_users(told, "channel-deleted", payload);
    ev.ack.ok(payload);
}

// User counts of the rooms the user may see, and which of them are active; a room's own window
// asks with its code for that room alone.
void on_counts(ServerContext& ctx, SocketEvent& ev) {
    ChannelStore store(ctx);
    json counts = json::object();
    json active = json::array();
    const std::int64_t since = ctx.clock.now_ms() - active_window_ms;
    const auto code = code_field(ev.payload());
    for (const auto& c : store.visible_channels(ev.socket.user, code.value_or(std::string()))) {
        if (c.row.is_dm) continue;
        counts[c.row.code] = store.online_user_count(c.row.code);
        if (c.newest_at && *c.newest_at >= since) active.push_back(c.row.code);
    }
    // One answer, as for the channel list.
    if (ev.ack) return ev.ack.ok({{"counts", counts}, {"active", active}});
    ctx.hub.emit_to_socket(ev.socket.id, "channel-user-counts", counts);
    ctx.hub.emit_to_socket(ev.socket.id, "active-rooms", active);
}

}  // namespace

void register_room_directory(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("rooms", {"create-private-room"});
    r.limit_events(
        "rooms", {"create-channel", "rename-channel", "toggle-channel-private", "delete-channel"});
    auto state = std::make_shared<DirectoryState>();

    r.add_route("GET", "/api/channels", [&ctx](const HttpRequest& req, Reply reply) {
        ChannelStore store(ctx);
        reply(HttpResponse::ok(store.list_for_user(*req.user)));
    });

    r.on_event("get-welcome-room-counts", [&ctx](SocketEvent& ev) { on_counts(ctx, ev); });
    r.on_event("create-channel", [&ctx, state](SocketEvent& ev) { on_create(ctx, *state, ev); });
    r.on_event("create-private-room",
               [&ctx, state](SocketEvent& ev) { on_create_private(ctx, *state, ev); });
    r.on_event("rename-channel", [&ctx](SocketEvent& ev) { on_rename(ctx, ev); });
    r.on_event("toggle-channel-private", [&ctx](SocketEvent& ev) { on_toggle_private(ctx, ev); });
    r.on_event("delete-channel", [&ctx](SocketEvent& ev) { on_delete(ctx, ev); });

    register_room_banners(r, ctx);
}

}  // namespace zc
