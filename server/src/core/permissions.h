#pragma once

// The one permission engine of the server: roles with levels and permission names, assigned to
// users server-wide or in one room, and the rules every feature asks ("may this user do X here",
// "does this user outrank that one"). It keeps no state of its own: everything is in the tables.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/auth_user.h"
#include "common/json.h"
#include "core/registry.h"

namespace zc {

struct ServerContext;
class FeatureRegistry;

// Administrators stand above every role level (roles go from 1 to 99).
inline constexpr int admin_level = 100;
inline constexpr int max_role_level = 99;
// The scope of a server-wide assignment.
inline constexpr std::int64_t server_scope = 0;

// Every permission name, in the order the editors list them.
const std::vector<std::string>& permission_names();
bool is_permission_name(std::string_view name);
// Permissions only an administrator may hand out (and "*", which grants every permission).
bool is_protected_permission(std::string_view name);

struct RoleRow {
    std::int64_t id = 0;
    std::string name;
    int level = 1;
    std::string color;
    bool auto_assign = false;
    std::vector<std::string> permissions;

    json to_json() const;
};

// One assignment of a role to a user in a scope, with its own level and permissions when set.
struct Assignment {
    std::int64_t role_id = 0;
    std::int64_t channel_id = server_scope;
    std::string name;
    std::string color;
    int level = 0;                         // the custom level, else the role's
    std::vector<std::string> permissions;  // the custom list, else the role's
};

// What a user may do in one scope.
struct Standing {
    bool admin = false;
    int level = 0;
    std::set<std::string> permissions;

    bool has(std::string_view name) const {
        return admin || permissions.count("*") > 0 || permissions.count(std::string(name)) > 0;
    }
};

class Permissions {
public:
    explicit Permissions(ServerContext& ctx) : ctx_(ctx) {}

    // The user's standing server-wide, or in a room: its server-wide roles with that room's.
    Standing standing(std::int64_t user_id, std::int64_t channel_id = server_scope) const;
    int effective_level(std::int64_t user_id, std::int64_t channel_id = server_scope) const {
        return standing(user_id, channel_id).level;
    }
    // The one question every feature asks: may this user do `permission` here?
    bool may(const AuthUser& user, std::string_view permission,
             std::int64_t channel_id = server_scope) const;
    // An administrator outranks everyone but other administrators; otherwise the caller's level
    // must be strictly above the target's highest level, and level 0 outranks nobody. In a room
    // both sides count their roles of that room too; server-wide the target's highest level of
    // any scope counts.
    bool outranks(std::int64_t caller_id, std::int64_t target_id,
                  std::int64_t channel_id = server_scope) const;

    std::vector<RoleRow> roles() const;
    std::optional<RoleRow> role(std::int64_t id) const;
    std::vector<Assignment> assignments(std::int64_t user_id) const;
    // The user ids holding `role_id` in any scope.
    std::vector<std::int64_t> holders(std::int64_t role_id) const;

    // Why the caller may not give `role` to `target` in the scope with this level and these
    // permissions (nothing: it may). `level` and `perms` are what the assignment would grant.
    std::optional<std::string> grant_refusal(const AuthUser& caller, std::int64_t target_id,
                                             const RoleRow& role, int level,
                                             const std::vector<std::string>& perms,
                                             std::int64_t channel_id) const;
    // Why the caller may not create or change a role to this level and these permissions.
    std::optional<std::string> role_edit_refusal(const AuthUser& caller, int level,
                                                 const std::vector<std::string>& perms) const;

    // The signed-in user record's fields: roles, effectiveLevel, permissions, canViewReports.
    void fill_user_record(std::int64_t user_id, bool is_admin, json& record) const;
    // Sends "roles-updated" to every window of the user.
    void send_roles_updated(std::int64_t user_id) const;

private:
    bool is_admin(std::int64_t user_id) const;
    ServerContext& ctx_;
};

// A route handler that runs only for users holding `permission` (administrators hold every one);
// others get 403. Register the route with RouteAuth::user.
RouteHandler requiring(ServerContext& ctx, std::string permission, RouteHandler handler);

// Replaces every role with the deployment's defaults (assignments of the old roles go with them).
void reset_default_roles(ServerContext& ctx);

// The engine's tables and the signed-in user record's fields; called by the core.
void install_permissions(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
