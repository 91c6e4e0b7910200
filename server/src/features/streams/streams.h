#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Cameras and screen shares in room voice: who shows what (announced by the server only after
// its checks), who watches, and the signalling of the pop-out windows' own connections, passed
// only between a pop-out and the sharer it asked.
void register_streams(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
