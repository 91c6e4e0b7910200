#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Remote control between two members of a room: the request, the target's consent and the
// WebRTC signalling of the session, passed only between the two sockets of an accepted session.
// The screen and the input travel peer to peer.
void register_remote_control(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
