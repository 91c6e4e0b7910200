#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

void register_core(FeatureRegistry& registry, ServerContext& ctx);

// Follows what the operator commands change in the database while the server runs (they are
// other processes): a user banned there loses every socket at once. Call when the loop starts.
void watch_operator_changes(ServerContext& ctx);

// Ends the sockets of every banned user who is still connected ("banned" {reason} first).
void end_banned_sockets(ServerContext& ctx);

}  // namespace zc
