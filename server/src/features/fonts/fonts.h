#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The chat font catalogue: the built-in fonts and those administrators upload, with their
// labels, order and switches.
void register_fonts(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
