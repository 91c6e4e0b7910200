#pragma once

// The audit log's store: one entry per staff action (who, on whom or which room, what, details).

#include <cstdint>
#include <string>
#include <utility>

#include "common/json.h"

namespace zc {

struct ServerContext;
class FeatureRegistry;

struct AuditEntry {
    AuditEntry(std::int64_t actor, std::string what, std::string area)
        : actor_id(actor), action(std::move(what)), category(std::move(area)) {}
    AuditEntry& on_user(std::int64_t id) { return target_user_id = id, *this; }
    AuditEntry& in_channel(std::int64_t id) { return target_channel_id = id, *this; }
    AuditEntry& with(json details) { return metadata = std::move(details), *this; }
    AuditEntry& rated(std::string level) { return severity = std::move(level), *this; }
    AuditEntry& from_ip(std::string ip) { return ip_address = std::move(ip), *this; }

    std::int64_t actor_id = 0;  // 0: the system
    std::string action;         // "assign_role", "ban_user", ...
    std::string category;       // "roles", "moderation", "user_mgmt", "channels", "content", "auth"
    std::string severity = "info";  // "info", "warning" or "critical"
    std::int64_t target_user_id = 0;
    std::int64_t target_channel_id = 0;
    json metadata = json::object();
    std::string ip_address;
};

// Writes one entry; the names of the actor, the target and the room are looked up now, so that
// the entry still reads right after a rename or a deletion.
void audit(ServerContext& ctx, const AuditEntry& entry);

void install_audit(FeatureRegistry& registry);

}  // namespace zc
