#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// DM video calls: the invite with its checks (friends, blocks, the callee's calls-off switch,
// the global camera and voice switches, one call per user) and the `dm-call-signal` relay
// between the sockets of the two parties, with `dm-call-gone` when a party's lost socket is not
// rebound within the grace period. Nothing is stored; nothing a signal carries is logged.
void register_dm_calls(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
