#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The role manager's and the assignment centre's requests over the core's permission engine.
void register_roles(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
