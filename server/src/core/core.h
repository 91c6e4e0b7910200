#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

void register_core(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
