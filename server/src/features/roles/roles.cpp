/*
 * Serves the socket events for reading, creating, editing, deleting and resetting roles, and for
 * giving them to users or taking them away. A handler that writes goes through the same stages:
 * read the payload, ask Permissions whether the caller may do this, change the database, write an
 * audit entry, tell the affected users and acknowledge. The lookup helpers send the refusal
 * themselves and return nothing, so a handler that gets an empty result must simply return. An
 * assignment belongs to one scope, either the whole server or a single room, and the server scope
 * is stored as a null channel_id. register_roles ties the handlers to their event names.
 */
#include "features/roles/roles.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/accounts.h"
#include "core/audit.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/request.h"
#include "features/roles/rules.h"

namespace zc {
namespace {

// Takes a set so that a user who holds a role in several rooms is told once, not once per room.
void tell_holders(const Permissions& perms, const std::set<std::int64_t>& users) {
    for (auto id : users) perms.send_roles_updated(id);
}

// An empty result means the refusal has already been sent, so the caller must return without
// answering a second time.
std::optional<RoleRow> existing_role(ServerContext& ctx, SocketEvent& ev) {
    auto id = id_field(ev.payload(), "roleId");
    if (!id) {
        fail(ev, ctx, "A role id is needed.");
        return std::nullopt;
    }
    auto role = Permissions(ctx).role(*id);
    if (!role) fail(ev, ctx, "Role not found.");
    return role;
}

void on_get_roles(ServerContext& ctx, SocketEvent& ev) {
    json list = json::array();
    for (const auto& r : Permissions(ctx).roles()) list.push_back(r.to_json());
    ev.ack.ok({{"roles", list}});
}

// The refusal check sees the level and permissions of the role to be made, so it has to come after
// read_role and before the insert.
void on_create_role(ServerContext& ctx, SocketEvent& ev) {
    auto read = role_rules::read_role(ev.payload());
    if (auto* err = std::get_if<std::string>(&read)) return fail(ev, ctx, *err);
    const auto& f = std::get<role_rules::RoleFields>(read);
    Permissions perms(ctx);
    if (auto why = perms.role_edit_refusal(ev.socket.user, f.level, f.permissions))
        return fail(ev, ctx, *why);
    ctx.db.exec(
        "INSERT INTO roles(name, level, color, auto_assign, permissions, created_at)"
        " VALUES(?, ?, ?, ?, ?, ?)",
        f.name, f.level, f.color, f.auto_assign, json(f.permissions).dump(), ctx.clock.now_ms());
    // Read straight after the insert, because a later insert on the same connection would replace
    // this value.
    const auto id = ctx.db.last_insert_id();
    audit(ctx, AuditEntry(ev.socket.user.id, "create_role", "roles")
                   .with(json{{"roleName", f.name}, {"roleLevel", f.level}}));
    // The role is read back from the database, so the client receives the stored row with its new
    // id.
    ev.ack.ok({{"role", perms.role(id)->to_json()}});
}

// Replaces the whole role instead of merging. A field missing from the payload takes its
// RoleFields default, not the stored value: a payload with just a name sets level 25, no colour,
// no auto-assign and an empty permission list. A client must therefore send the complete role.
void on_update_role(ServerContext& ctx, SocketEvent& ev) {
    auto role = existing_role(ctx, ev);
    if (!role) return;
    auto read = role_rules::read_role(ev.payload());
    if (auto* err = std::get_if<std::string>(&read)) return fail(ev, ctx, *err);
    const auto& f = std::get<role_rules::RoleFields>(read);
    Permissions perms(ctx);
    // The role as it stands and as it would become must both lie within the caller's reach.
    if (auto why = perms.role_edit_refusal(ev.socket.user, role->level, role->permissions))
        return fail(ev, ctx, *why);
    // The check above covers the role as stored. Without this second one, a caller could take a
    // role within reach and raise its level or add permissions beyond that reach.
    if (auto why = perms.role_edit_refusal(ev.socket.user, f.level, f.permissions))
        return fail(ev, ctx, *why);
    ctx.db.exec(
        "UPDATE roles SET name = ?, level = ?, color = ?, auto_assign = ?, permissions = ?"
        " WHERE id = ?",
        f.name, f.level, f.color, f.auto_assign, json(f.permissions).dump(), role->id);
    audit(ctx, AuditEntry(ev.socket.user.id, "update_role", "roles")
                   .with(json{{"roleName", f.name}, {"roleLevel", f.level}}));
    // Assignments without a custom level follow the role's own level, so this edit can change what
    // the holders may do, and they have to be told.
    const auto holders = perms.holders(role->id);
    tell_holders(perms, {holders.begin(), holders.end()});
    ev.ack.ok();
}

void on_delete_role(ServerContext& ctx, SocketEvent& ev) {
    auto role = existing_role(ctx, ev);
    if (!role) return;
    Permissions perms(ctx);
    if (auto why = perms.role_edit_refusal(ev.socket.user, role->level, role->permissions))
        return fail(ev, ctx, *why);
    // Collected before the delete, while the role's assignments can still be looked up by its id.
    const auto holders = perms.holders(role->id);
    ctx.db.exec("DELETE FROM roles WHERE id = ?", role->id);
    audit(ctx, AuditEntry(ev.socket.user.id, "delete_role", "roles")
                   .with(json{{"roleName", role->name}, {"roleLevel", role->level}})
                   .rated("warning"));
    tell_holders(perms, {holders.begin(), holders.end()});
    ev.ack.ok();
}

// Tests for administrator standing directly, so a right such as manage_roles is not enough here.
void on_reset_roles(ServerContext& ctx, SocketEvent& ev) {
    Permissions perms(ctx);
    if (!perms.standing(ev.socket.user.id).admin)
        return fail(ev, ctx, "Only administrators can reset the roles.");
    // The holders of all roles are merged before the reset, since the reset may change who holds
    // what. A user with three roles still appears once.
    std::set<std::int64_t> holders;
    for (const auto& r : perms.roles())
        for (auto id : perms.holders(r.id)) holders.insert(id);
    {
        // The block ends the transaction before the audit entry and the notices, so users hear of
        // the reset after it is committed.
        Database::Transaction tx(ctx.db);
        reset_default_roles(ctx);
        tx.commit();
    }
    audit(ctx, AuditEntry(ev.socket.user.id, "reset_roles", "roles").rated("warning"));
    tell_holders(perms, holders);
    ev.ack.ok();
}

// The scope of a payload: none or null is server-wide, else a room that exists.
std::optional<std::int64_t> scope_of(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    auto it = p.find("channelId");
    // The queries in this file compare this value with IFNULL(channel_id, 0), so server_scope has
    // to stay equal to 0 for server-wide rows to match.
    if (it == p.end() || it->is_null()) return server_scope;
    auto id = id_value(*it);
    ChannelStore store(ctx);
    // A malformed id, an unknown room and a direct message channel all get the same answer, as
    // roles cannot be scoped to a direct message.
    auto c = id ? store.find_by_id(*id) : std::nullopt;
    if (!c || c->is_dm) {
        fail(ev, ctx, "Channel not found.");
        return std::nullopt;
    }
    return c->id;
}

std::optional<UserRow> target_of(ServerContext& ctx, SocketEvent& ev) {
    auto id = id_field(ev.payload(), "userId");
    auto row = id ? ctx.accounts.find_active_user(*id) : std::nullopt;
    if (!row) fail(ev, ctx, "User not found.");
    return row;
}

// Gives a user a role in one scope, optionally with a level and permissions of its own. The user,
// role and scope are resolved first because the permission check needs all three, and the database
// is untouched until that check has passed.
void on_assign_role(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    if (!p.is_object()) return fail(ev, ctx, "Send the user, the role and the scope.");
    auto target = target_of(ctx, ev);
    if (!target) return;
    auto role = existing_role(ctx, ev);
    if (!role) return;
    auto scope = scope_of(ctx, ev);
    if (!scope) return;
    // on_revoke_role makes no such test; a ban is a reason to refuse a new role here, not to
    // refuse taking one away.
    if (target->banned) return fail(ev, ctx, "That user is banned.");
    // Left empty, the assignment follows the role's level, including later edits of the role. A
    // role of level 25 with customLevel 40 counts as 40 here.
    std::optional<int> custom_level;
    if (auto it = p.find("customLevel"); it != p.end() && !it->is_null()) {
        // The range is tested on the 64-bit value before it is narrowed to int. Otherwise
        // 4294967301 could wrap to 5 and pass.
        if (!it->is_number_integer() || it->get<std::int64_t>() < 1 ||
            it->get<std::int64_t>() > max_role_level)
            return fail(ev, ctx, "The level must be between 1 and 99.");
        custom_level = static_cast<int>(it->get<std::int64_t>());
    }
    // Missing or null keeps the role's own permissions, while an empty list is a real override
    // that grants none. The optional keeps these two cases apart.
    std::optional<std::vector<std::string>> custom_perms;
    if (auto it = p.find("customPerms"); it != p.end() && !it->is_null()) {
        auto read = role_rules::read_permissions(*it);
        if (auto* err = std::get_if<std::string>(&read)) return fail(ev, ctx, *err);
        custom_perms = std::get<std::vector<std::string>>(read);
    }
    Permissions perms(ctx);
    const int level = custom_level.value_or(role->level);
    const auto& granted = custom_perms ? *custom_perms : role->permissions;
    // Judges the level and permissions that would take effect, not those of the bare role, so
    // custom values cannot slip past the check.
    if (auto why = perms.grant_refusal(ev.socket.user, target->id, *role, level, granted, *scope))
        return fail(ev, ctx, *why);
    {
        // One role per scope: the new one takes the place of what the user held there.
        Database::Transaction tx(ctx.db);
        // Clears just the chosen scope: assigning in room 7 leaves the user's server-wide role and
        // the one in room 9 alone. Delete and insert share a transaction, so a failed insert does
        // not cost the user the old role.
        ctx.db.exec("DELETE FROM user_roles WHERE user_id = ? AND IFNULL(channel_id, 0) = ?",
                    target->id, *scope);
        // A null channel_id marks the server scope, and null custom columns mean that the
        // assignment has no values of its own.
        ctx.db.exec(
            "INSERT INTO user_roles(user_id, role_id, channel_id, custom_level,"
            " custom_permissions, granted_by, created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
            target->id, role->id,
            *scope == server_scope ? std::optional<std::int64_t>() : std::optional(*scope),
            custom_level, custom_perms ? std::optional(json(*custom_perms).dump()) : std::nullopt,
            ev.socket.user.id, ctx.clock.now_ms());
        tx.commit();
    }
    // The audit entry records the level in effect, which is the custom one if it was given.
    audit(ctx, AuditEntry(ev.socket.user.id, "assign_role", "roles")
                   .on_user(target->id)
                   .in_channel(*scope)
                   .with(json{{"roleName", role->name}, {"roleLevel", level}}));
    perms.send_roles_updated(target->id);
    ev.ack.ok();
}

// Takes one role away in one scope. The check uses the level the user holds there, so a level 25
// role granted with custom level 60 needs a caller who may deal with level 60.
void on_revoke_role(ServerContext& ctx, SocketEvent& ev) {
    if (!ev.payload().is_object()) return fail(ev, ctx, "Send the user, the role and the scope.");
    auto target = target_of(ctx, ev);
    if (!target) return;
    auto role = existing_role(ctx, ev);
    if (!role) return;
    auto scope = scope_of(ctx, ev);
    if (!scope) return;
    // Yields nothing when the user does not hold this role in exactly this scope; holding it
    // server-wide does not count for a room.
    auto level = ctx.db.query_int(
        "SELECT IFNULL(a.custom_level, r.level) FROM user_roles a JOIN roles r ON r.id = a.role_id"
        " WHERE a.user_id = ? AND a.role_id = ? AND IFNULL(a.channel_id, 0) = ?",
        target->id, role->id, *scope);
    if (!level) return fail(ev, ctx, "The user does not hold that role there.");
    Permissions perms(ctx);
    // The permission list is empty because a revocation grants nothing.
    if (auto why = perms.grant_refusal(ev.socket.user, target->id, *role, static_cast<int>(*level),
                                       {}, *scope))
        return fail(ev, ctx, *why);
    ctx.db.exec(
        "DELETE FROM user_roles WHERE user_id = ? AND role_id = ? AND IFNULL(channel_id, 0) = ?",
        target->id, role->id, *scope);
    audit(ctx, AuditEntry(ev.socket.user.id, "revoke_role", "roles")
                   .on_user(target->id)
                   .in_channel(*scope)
                   .with(json{{"roleName", role->name}, {"roleLevel", *level}}));
    perms.send_roles_updated(target->id);
    ev.ack.ok();
}

// Gathers what the assignment centre shows: first the rooms the caller may act in, then the users
// it may change with the rooms that apply to each, then the roles and the caller's own reach. The
// figures guide the client; on_assign_role and on_revoke_role decide for themselves.
void on_assignment_data(ServerContext& ctx, SocketEvent& ev) {
    Permissions perms(ctx);
    const auto& caller = ev.socket.user;
    const auto me = perms.standing(caller.id);
    ChannelStore store(ctx);
    // The rooms the caller may hand out roles in: every room for administrators, else the rooms
    // it belongs to where it holds the right to manage roles.
    std::vector<ChannelRow> rooms;
    // Starts from the server-wide standing and grows with each qualifying room in the loop below.
    // Administrators skip that part.
    Standing reach = me;
    for (auto& c : store.list_rooms()) {
        if (me.admin) {
            rooms.push_back(std::move(c));
            continue;
        }
        if (!store.is_member(c.id, caller.id)) continue;
        const auto here = perms.standing(caller.id, c.id);
        if (here.has("manage_roles") || here.has("promote_user")) {
            // The centre offers by the caller's best standing where it may act; the server
            // checks each request in its own room again.
            reach.level = std::max(reach.level, here.level);
            // Levels take the maximum and permissions the union. Level 30 in one room and 50 in
            // another give 50 with the permissions of both, a mix that may exist in neither room.
            reach.permissions.insert(here.permissions.begin(), here.permissions.end());
            rooms.push_back(std::move(c));
        }
    }
    if (!me.admin && rooms.empty())
        return fail(ev, ctx, "You do not have permission to manage roles.");

    json users = json::array();
    json map = json::object();
    auto st = ctx.db.prepare(
        "SELECT id FROM users WHERE deleted = 0 AND banned = 0 AND id <> ? ORDER BY username "
        "COLLATE NOCASE");
    st.bind(1, caller.id);
    // The ids are collected first, so this statement has run to its end before the loop below
    // starts further queries. Their order by name carries over to the reply.
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.get_int(0));
    for (auto id : ids) {
        // The rooms where the caller may change this user: the caller must outrank the user there,
        // and the user must be a member unless the caller is an administrator.
        json shared = json::array();
        for (const auto& c : rooms)
            if ((me.admin || store.is_member(c.id, id)) && perms.outranks(caller.id, id, c.id))
                shared.push_back(c.id);
        // An administrator may still assign server-wide, so an empty room list drops a user just
        // for other callers.
        if (!me.admin && shared.empty()) continue;
        // For an administrator the server-wide rank decides whether the user is listed at all.
        if (me.admin && !perms.outranks(caller.id, id)) continue;
        json card = ctx.accounts.user_card(id, ctx.registry);
        json current = json::array();
        for (const auto& a : perms.assignments(id))
            current.push_back(
                {{"role_id", a.role_id},
                 {"name", a.name},
                 {"color", a.color},
                 {"level", a.level},
                 {"channel_id", a.channel_id == server_scope ? json(nullptr) : json(a.channel_id)},
                 {"permissions", a.permissions}});
        users.push_back({{"id", id},
                         {"username", card.value("username", "")},
                         {"displayName", card.value("display_name", "")},
                         {"avatar", card.value("avatar", "")},
                         {"avatarShape", card.value("avatarShape", "circle")},
                         {"serverLevel", perms.effective_level(id)},
                         {"currentRoles", current}});
        // JSON object keys are text, so the client has to look a user up by the id written as a
        // string.
        map[std::to_string(id)] = shared;
    }
    json roles = json::array();
    for (const auto& r : perms.roles()) roles.push_back(r.to_json());
    json channels = json::array();
    for (const auto& c : rooms)
        channels.push_back(
            {{"id", c.id},
             {"name", c.name},
             {"parentId", c.parent_channel_id ? json(*c.parent_channel_id) : json(nullptr)}});
    // An administrator is reported with admin_level, since the room loop never raises reach for
    // one.
    ev.ack.ok({{"users", users},
               {"roles", roles},
               {"channels", channels},
               {"userChannelMap", map},
               {"callerIsAdmin", me.admin},
               {"callerLevel", me.admin ? admin_level : reach.level},
               {"callerPerms",
                std::vector<std::string>(reach.permissions.begin(), reach.permissions.end())}});
}

}  // namespace

// The handlers keep a reference to ctx, which must therefore outlive the registry's use of them.
void register_roles(FeatureRegistry& r, ServerContext& ctx) {
    // Covers the six events that write; the two that just read stay outside this limit.
    r.limit_events("moderation", {"create-role", "update-role", "delete-role",
                                  "reset-roles-to-default", "assign-role", "revoke-role"});
    r.on_event("get-roles", [&ctx](SocketEvent& ev) { on_get_roles(ctx, ev); });
    r.on_event("create-role", [&ctx](SocketEvent& ev) { on_create_role(ctx, ev); });
    r.on_event("update-role", [&ctx](SocketEvent& ev) { on_update_role(ctx, ev); });
    r.on_event("delete-role", [&ctx](SocketEvent& ev) { on_delete_role(ctx, ev); });
    r.on_event("reset-roles-to-default", [&ctx](SocketEvent& ev) { on_reset_roles(ctx, ev); });
    r.on_event("get-role-assignment-data",
               [&ctx](SocketEvent& ev) { on_assignment_data(ctx, ev); });
    r.on_event("assign-role", [&ctx](SocketEvent& ev) { on_assign_role(ctx, ev); });
    r.on_event("revoke-role", [&ctx](SocketEvent& ev) { on_revoke_role(ctx, ev); });
}

}  // namespace zc
