#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The settings window's administration pages on the server: the server settings (one or many
// in one transaction), the gatekeeper, clean-up, the server icon, version statistics and forced
// updates, and the voice relay (TURN) configuration with its test.
void register_server_admin(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
