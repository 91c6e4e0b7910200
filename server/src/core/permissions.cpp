/*
 * Works out what a user may do and whom it outranks, from roles assigned server-wide or in one
 * channel. A user's assignments are read with their custom values merged in, then folded into a
 * standing of one level and one permission set, on which the permission, rank and refusal checks
 * decide. Everything is read from the tables at each question, so a change counts at once and
 * there is no cache to clear. The refusal checks only return a reason or nothing; writing the
 * change is left to their caller.
 */
#include "core/permissions.h"

#include <algorithm>
#include <unordered_set>

#include "core/accounts.h"
#include "core/context.h"
#include "core/registry.h"
#include "realtime/packet.h"

namespace zc {
namespace {

// Text that is not a JSON array gives an empty list, so an unreadable column grants nothing.
// Entries that are not strings are dropped.
std::vector<std::string> parse_list(const std::string& text) {
    std::vector<std::string> out;
    auto v = sio::parse_json(text);
    if (!v || !v->is_array()) return out;
    for (const auto& p : *v)
        if (p.is_string()) out.push_back(p.get<std::string>());
    return out;
}

// The deployment's default roles: what a fresh server starts with and what a reset restores.
struct DefaultRole {
    const char* name;
    // Has to lie within the table's CHECK of 1 to 99, or the insert fails.
    int level;
    const char* color;
    // Stored as given, without a look at permission_names, so a misspelt name would go in
    // unnoticed.
    std::vector<std::string> permissions;
};

// Both the migration text and reset_default_roles are built from this list, so a change here
// reaches both.
const std::vector<DefaultRole>& default_roles() {
    static const std::vector<DefaultRole> roles = {
        {"Senior Moderator",
         75,
         "#e67e22",
         {"delete_message", "delete_lower_messages", "pin_message", "archive_messages", "kick_user",
          "mute_user", "ban_user", "rename_channel", "set_channel_topic", "view_all_members",
          "view_history", "view_network_info", "promote_user", "announcement", "edit_username",
          "change_login_username"}},
        {"Moderator",
         50,
         "#3498db",
         {"delete_message", "delete_lower_messages", "pin_message", "kick_user", "mute_user",
          "ban_user", "set_channel_topic", "view_all_members", "view_history"}},
        {"VIP", 30, "#9b59b6", {"create_channel", "upload_files", "use_voice", "use_tts"}},
        {"Helper", 25, "#2ecc71", {"view_all_members", "view_history"}},
    };
    return roles;
}

}  // namespace

// A name that is missing here is refused as unknown in grants and role edits, so a new permission
// has to be added before any role can be given it through those checks.
const std::vector<std::string>& permission_names() {
    static const std::vector<std::string> names = {"edit_own_messages",
                                                   "delete_own_messages",
                                                   "delete_message",
                                                   "delete_lower_messages",
                                                   "pin_message",
                                                   "archive_messages",
                                                   "kick_user",
                                                   "mute_user",
                                                   "ban_user",
                                                   "rename_channel",
                                                   "rename_sub_channel",
                                                   "set_channel_topic",
                                                   "manage_sub_channels",
                                                   "create_channel",
                                                   "create_channel_x1",
                                                   "create_channel_x3",
                                                   "create_channel_x5",
                                                   "create_channel_x10",
                                                   "create_temp_channel",
                                                   "upload_files",
                                                   "use_voice",
                                                   "use_tts",
                                                   "manage_webhooks",
                                                   "mention_everyone",
                                                   "view_history",
                                                   "view_all_members",
                                                   "view_network_info",
                                                   "manage_emojis",
                                                   "manage_soundboard",
                                                   "manage_services",
                                                   "manage_music_queue",
                                                   "promote_user",
                                                   "transfer_admin",
                                                   "manage_roles",
                                                   "manage_server",
                                                   "delete_channel",
                                                   "edit_username",
                                                   "announcement",
                                                   "custom_channel_code",
                                                   "change_login_username"};
    return names;
}

// "*" is valid although the list leaves it out; who may hand it out is decided by
// is_protected_permission.
bool is_permission_name(std::string_view name) {
    const auto& all = permission_names();
    return name == "*" || std::find(all.begin(), all.end(), name) != all.end();
}

// Holding one of these is not enough to pass it on. Both refusal methods ask this before they ask
// what the caller holds, so even a caller with "*" who is no administrator cannot hand out
// delete_channel.
bool is_protected_permission(std::string_view name) {
    return name == "*" || name == "transfer_admin" || name == "manage_roles" ||
           name == "manage_server" || name == "delete_channel";
}

json RoleRow::to_json() const {
    return json{{"id", id},
                {"name", name},
                {"level", level},
                {"color", color},
                {"auto_assign", auto_assign},
                {"permissions", permissions}};
}

// Asks the users row each time, and a deleted account is no administrator even while its role
// still says so.
bool Permissions::is_admin(std::int64_t user_id) const {
    return ctx_.db
        .query_int("SELECT 1 FROM users WHERE id = ? AND role = 'admin' AND deleted = 0", user_id)
        .has_value();
}

// The highest level counts, while permissions add up: roles of level 30 and 50 give level 50 with
// the permissions of both. An administrator stays at 100 whatever its roles say, but their
// permissions are still collected.
Standing Permissions::standing(std::int64_t user_id, std::int64_t channel_id) const {
    Standing s;
    s.admin = is_admin(user_id);
    if (s.admin) s.level = admin_level;
    for (const auto& a : assignments(user_id)) {
        // For channel 7 this keeps the server-wide roles and those of channel 7. For server_scope
        // both tests mean the same, so every channel role drops out.
        if (a.channel_id != server_scope && a.channel_id != channel_id) continue;
        if (!s.admin) s.level = std::max(s.level, a.level);
        s.permissions.insert(a.permissions.begin(), a.permissions.end());
    }
    return s;
}

// Takes only the id from `user`; whether it is an administrator is read from the table again, not
// from the record passed in.
bool Permissions::may(const AuthUser& user, std::string_view permission,
                      std::int64_t channel_id) const {
    return standing(user.id, channel_id).has(permission);
}

bool Permissions::outranks(std::int64_t caller_id, std::int64_t target_id,
                           std::int64_t channel_id) const {
    // Nobody outranks itself, administrators included, so a feature that lets users act on
    // themselves has to test for that case first.
    if (caller_id == target_id) return false;
    const auto caller = standing(caller_id, channel_id);
    // Must come before the test of caller.admin, or administrators would outrank each other.
    if (is_admin(target_id)) return false;
    if (caller.admin) return true;
    // The target's level is at least 0, so the last comparison could not succeed; this spares the
    // query.
    if (caller.level <= 0) return false;
    int target_level = 0;
    // Take a caller with level 50 server-wide and a target with level 60 in channel 5 only. Asked
    // server-wide, 50 > 60 fails; asked for channel 7, the 60 is left out and 50 > 0 holds.
    for (const auto& a : assignments(target_id))
        if (channel_id == server_scope || a.channel_id == server_scope ||
            a.channel_id == channel_id)
            target_level = std::max(target_level, a.level);
    return caller.level > target_level;
}

// Highest level first, with the id settling ties so that the order is stable.
std::vector<RoleRow> Permissions::roles() const {
    std::vector<RoleRow> out;
    auto st = ctx_.db.prepare(
        "SELECT id, name, level, color, auto_assign, permissions FROM roles "
        "ORDER BY level DESC, id");
    while (st.step())
        out.push_back(RoleRow{st.get_int(0), st.get_text(1), static_cast<int>(st.get_int(2)),
                              st.get_text(3), st.get_int(4) != 0, parse_list(st.get_text(5))});
    return out;
}

// The column numbers follow the SELECT list, which is the same as in roles(); a new RoleRow field
// has to be added to both.
std::optional<RoleRow> Permissions::role(std::int64_t id) const {
    auto st = ctx_.db.prepare(
        "SELECT id, name, level, color, auto_assign, permissions FROM roles WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return RoleRow{st.get_int(0),  st.get_text(1),     static_cast<int>(st.get_int(2)),
                   st.get_text(3), st.get_int(4) != 0, parse_list(st.get_text(5))};
}

std::vector<Assignment> Permissions::assignments(std::int64_t user_id) const {
    std::vector<Assignment> out;
    // Each custom value replaces the role's own only when it is not NULL. A row with custom_level
    // 20 and no custom list has level 20 and the role's permissions, whereas a custom list of '[]'
    // leaves it with none. A NULL channel_id reads as 0, which is server_scope.
    auto st = ctx_.db.prepare(
        "SELECT r.id, IFNULL(a.channel_id, 0), r.name, r.color, IFNULL(a.custom_level, r.level),"
        " IFNULL(a.custom_permissions, r.permissions)"
        " FROM user_roles a JOIN roles r ON r.id = a.role_id WHERE a.user_id = ?"
        " ORDER BY IFNULL(a.custom_level, r.level) DESC, r.id");
    st.bind(1, user_id);
    while (st.step())
        out.push_back(Assignment{st.get_int(0), st.get_int(1), st.get_text(2), st.get_text(3),
                                 static_cast<int>(st.get_int(4)), parse_list(st.get_text(5))});
    return out;
}

// DISTINCT names a user once even if it holds the role in several channels. Deleting a role takes
// its user_roles rows along, so read this list before the deletion if the holders are needed
// afterwards.
std::vector<std::int64_t> Permissions::holders(std::int64_t role_id) const {
    std::vector<std::int64_t> out;
    auto st = ctx_.db.prepare("SELECT DISTINCT user_id FROM user_roles WHERE role_id = ?");
    st.bind(1, role_id);
    while (st.step()) out.push_back(st.get_int(0));
    return out;
}

// The first rule that fails gives the reason. The ban on changing oneself, the level range and the
// known names bind administrators too; the scope, level and permission rules inside the block bind
// only the others.
std::optional<std::string> Permissions::grant_refusal(const AuthUser& caller,
                                                      std::int64_t target_id, const RoleRow& role,
                                                      int level,
                                                      const std::vector<std::string>& perms,
                                                      std::int64_t channel_id) const {
    if (caller.id == target_id) return "You cannot change your own roles.";
    if (level < 1 || level > max_role_level) return "The level must be between 1 and 99.";
    for (const auto& p : perms)
        if (!is_permission_name(p)) return "Unknown permission: " + p + ".";
    // Standing is taken in the scope of the grant, so manage_roles held in channel 7 helps in
    // channel 7 only.
    const auto me = standing(caller.id, channel_id);
    if (!me.admin) {
        if (channel_id == server_scope)
            return std::string("Only administrators can assign server-wide roles.");
        if (!me.has("manage_roles") && !me.has("promote_user"))
            return std::string("You do not have permission to manage roles.");
        // Caller and target differ by the first check, so a count of 2 means that both are
        // members, given one row per member and channel.
        const bool shared = ctx_.db
                                .query_int(
                                    "SELECT COUNT(*) FROM channel_members WHERE channel_id = ? "
                                    "AND user_id IN (?, ?)",
                                    channel_id, caller.id, target_id)
                                .value_or(0) == 2;
        if (!shared) return std::string("You can only manage roles in a channel you share.");
        // The role's own level and the level to be granted both have to be lower. A caller of
        // level 50 is refused a role of level 75 even with a custom level of 10, and a role of
        // level 30 with a custom level of 50.
        if (role.level >= me.level) return std::string("You can only give roles below your level.");
        if (level >= me.level) return std::string("The level must be below your own.");
        for (const auto& p : perms) {
            // Comes before the test of what the caller holds, since has() is true for every name
            // when the caller has "*".
            if (is_protected_permission(p))
                return "Only administrators can grant " +
                       (p == "*" ? std::string("every permission") : p) + ".";
            if (!me.has(p)) return "You cannot grant a permission you do not hold: " + p + ".";
        }
    }
    // The target's present rank counts as well: a caller of level 50 may not even give a role of
    // level 25 to someone who already has level 50 there. For administrators this is the rule that
    // refuses another administrator as the target.
    if (!outranks(caller.id, target_id, channel_id))
        return std::string("You can only manage roles for users below your rank.");
    return std::nullopt;
}

// Judged by server-wide standing alone, since a role's definition belongs to no channel. Unlike in
// grant_refusal, promote_user is not enough. Only the new level and permissions are judged; the
// current level of a role being changed is not an input.
std::optional<std::string> Permissions::role_edit_refusal(
    const AuthUser& caller, int level, const std::vector<std::string>& perms) const {
    if (level < 1 || level > max_role_level) return "The level must be between 1 and 99.";
    for (const auto& p : perms)
        if (!is_permission_name(p)) return "Unknown permission: " + p + ".";
    const auto me = standing(caller.id);
    if (me.admin) return std::nullopt;
    if (!me.has("manage_roles")) return std::string("You do not have permission to manage roles.");
    // Equal is refused too: a caller of level 50 can set a role to 49 at most.
    if (level >= me.level) return std::string("Roles must stay below your own level.");
    for (const auto& p : perms) {
        if (is_protected_permission(p))
            return "Only administrators can grant " +
                   (p == "*" ? std::string("every permission") : p) + ".";
        if (!me.has(p)) return "You cannot grant a permission you do not hold: " + p + ".";
    }
    return std::nullopt;
}

// Describes the server-wide standing only, so roles held in a channel appear neither in the list
// nor in the level. `admin` comes from the caller and should agree with the users table, which
// standing() reads for itself.
void Permissions::fill_user_record(std::int64_t user_id, bool admin, json& record) const {
    const auto s = standing(user_id);
    json roles = json::array();
    for (const auto& a : assignments(user_id))
        if (a.channel_id == server_scope)
            roles.push_back({{"id", a.role_id},
                             {"name", a.name},
                             {"color", a.color},
                             {"level", a.level},
                             {"permissions", a.permissions}});
    record["roles"] = std::move(roles);
    record["effectiveLevel"] = admin ? admin_level : s.level;
    // Lists just what the roles grant. An administrator without roles gets an empty list and level
    // 100, so a reader of the record cannot judge by the list alone.
    record["permissions"] =
        json(std::vector<std::string>(s.permissions.begin(), s.permissions.end()));
    // Level 50, that of the default Moderator, is enough; no permission name is involved.
    record["canViewReports"] = admin || s.level >= 50;
}

// Reads the tables anew, so call it after the change has been written. Of the fields that
// fill_user_record sets, canViewReports is not sent.
void Permissions::send_roles_updated(std::int64_t user_id) const {
    json rec = json::object();
    fill_user_record(user_id, is_admin(user_id), rec);
    ctx_.hub.emit_to_user(user_id, "roles-updated",
                          json{{"roles", rec["roles"]},
                               {"effectiveLevel", rec["effectiveLevel"]},
                               {"permissions", rec["permissions"]}});
}

namespace {

// Values are pasted between single quotes without escaping, so no default name, color or
// permission may contain one. created_at is 0, as no clock is at hand here, while a reset stores
// the current time.
std::string default_roles_sql() {
    // Our own constant text; no outside input reaches it.
    std::string sql;
    for (const auto& r : default_roles())
        sql +=
            "INSERT INTO roles(name, level, color, auto_assign, permissions, created_at) VALUES('" +
            std::string(r.name) + "', " + std::to_string(r.level) + ", '" + r.color + "', 0, '" +
            json(r.permissions).dump() + "', 0);";
    return sql;
}

}  // namespace

void reset_default_roles(ServerContext& ctx) {
    // The cascade removes every assignment along with the roles. The new rows do not get them
    // back, even where a name is the same, and no roles-updated event goes out from here.
    ctx.db.exec("DELETE FROM roles");
    for (const auto& r : default_roles())
        ctx.db.exec(
            "INSERT INTO roles(name, level, color, auto_assign, permissions, created_at)"
            " VALUES(?, ?, ?, 0, ?, ?)",
            r.name, r.level, r.color, json(r.permissions).dump(), ctx.clock.now_ms());
}

// The check runs at each request, so a withdrawn role closes the route at once. It asks for
// server-wide standing, and a permission held in one channel does not open the route. `ctx` is
// captured by reference and has to outlive the handler.
RouteHandler requiring(ServerContext& ctx, std::string permission, RouteHandler handler) {
    return [&ctx, permission = std::move(permission), handler = std::move(handler)](
               const HttpRequest& req, Reply reply) {
        // The test of req.user comes first so that a route registered without RouteAuth::user
        // answers 403 instead of reading an empty optional.
        if (!req.user || !Permissions(ctx).may(*req.user, permission))
            return reply(HttpResponse::error(403, "You do not have permission to do that."));
        handler(req, std::move(reply));
    };
}

void install_permissions(FeatureRegistry& r, ServerContext& ctx) {
    // The unique index covers IFNULL(channel_id, 0) because NULLs count as distinct in a unique
    // index; on the bare column a user could hold the same server-wide role twice. custom_level
    // has no CHECK of its own, so its range rests on the check in grant_refusal. The default rows
    // come last, once their table exists.
    r.add_migration(
        "core-005-roles",
        "CREATE TABLE roles ("
        " id INTEGER PRIMARY KEY,"
        " name TEXT NOT NULL,"
        " level INTEGER NOT NULL CHECK(level BETWEEN 1 AND 99),"
        " color TEXT NOT NULL DEFAULT '',"
        " auto_assign INTEGER NOT NULL DEFAULT 0,"
        " permissions TEXT NOT NULL DEFAULT '[]',"
        " created_at INTEGER NOT NULL);"
        "CREATE TABLE user_roles ("
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " role_id INTEGER NOT NULL REFERENCES roles(id) ON DELETE CASCADE,"
        " channel_id INTEGER,"  // none: server-wide; a deleted room takes its rows along
        " custom_level INTEGER,"
        " custom_permissions TEXT,"
        " granted_by INTEGER NOT NULL DEFAULT 0,"
        " created_at INTEGER NOT NULL);"
        "CREATE UNIQUE INDEX user_roles_scope ON user_roles(user_id, role_id, "
        "IFNULL(channel_id, 0));"
        "CREATE INDEX user_roles_role ON user_roles(role_id);" +
            default_roles_sql());

    // Here the administrator flag comes from the AuthUser, while send_roles_updated reads it from
    // the table.
    r.add_user_fields([&ctx](const AuthUser& user, json& record) {
        Permissions(ctx).fill_user_record(user.id, user.is_admin, record);
    });
}

}  // namespace zc
