#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The sound manager's routes: the community's notification sounds, uploaded by administrators.
void register_sounds(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
