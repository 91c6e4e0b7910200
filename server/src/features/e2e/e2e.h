#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// End-to-end encryption of DM text: the public key directory and each user's wrapped private
// key backup. The server only relays keys and backups; it can read neither messages nor keys.
void register_e2e(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
