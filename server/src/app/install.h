#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Registers the core and every feature module, in order. The one place that names them.
void install_features(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
