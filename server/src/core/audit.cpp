/*
 * Stores staff actions as rows of the audit_logs table, which a migration registered at install
 * time creates. The writer resolves the ids of an entry to names by query, then does a single
 * insert stamped with the server clock. That migration has to have run before the first entry is
 * written.
 */
#include "core/audit.h"

#include "core/accounts.h"
#include "core/context.h"
#include "core/registry.h"

namespace zc {

void audit(ServerContext& ctx, const AuditEntry& e) {
    // Id 0 gives an empty name without a query. The lookup by id also finds deleted accounts, so
    // their names are still recorded.
    auto name_of = [&ctx](std::int64_t id) -> std::string {
        if (id == 0) return "";
        auto row = ctx.accounts.find_user(id);
        return row ? row->shown_name() : "";
    };
    // A room whose row is already gone gives an empty name, so an entry about a removal keeps the
    // name only if it is written before the delete.
    const std::string channel_name =
        e.target_channel_id == 0
            ? ""
            : ctx.db.query_text("SELECT name FROM channels WHERE id = ?", e.target_channel_id)
                  .value_or("");
    ctx.db.exec(
        "INSERT INTO audit_logs(actor_id, actor_name, action, category, severity, target_user_id,"
        " target_user_name, target_channel_id, target_channel_name, metadata, ip_address,"
        " created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        e.actor_id, name_of(e.actor_id), e.action, e.category, e.severity, e.target_user_id,
        name_of(e.target_user_id), e.target_channel_id, channel_name, e.metadata.dump(),
        e.ip_address, ctx.clock.now_ms());
}

void install_audit(FeatureRegistry& r) {
    r.add_migration("core-006-audit-logs",
                    "CREATE TABLE audit_logs ("
                    " id INTEGER PRIMARY KEY,"
                    " actor_id INTEGER NOT NULL DEFAULT 0,"
                    " actor_name TEXT NOT NULL DEFAULT '',"
                    " action TEXT NOT NULL,"
                    " category TEXT NOT NULL DEFAULT '',"
                    " severity TEXT NOT NULL DEFAULT 'info',"
                    " target_user_id INTEGER NOT NULL DEFAULT 0,"
                    " target_user_name TEXT NOT NULL DEFAULT '',"
                    " target_channel_id INTEGER NOT NULL DEFAULT 0,"
                    " target_channel_name TEXT NOT NULL DEFAULT '',"
                    " metadata TEXT NOT NULL DEFAULT '{}',"
                    " ip_address TEXT NOT NULL DEFAULT '',"
                    " created_at INTEGER NOT NULL);"
                    "CREATE INDEX audit_logs_time ON audit_logs(created_at);");
}

}  // namespace zc
