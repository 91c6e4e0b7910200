#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The audit window's reads of the audit log: a filtered, paged query and summary figures.
void register_audit_logs(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
