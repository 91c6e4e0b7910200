#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Room voice: sessions per room and socket, the signalling relay between the sockets of one
// room's voice, the mic, hands, SNATCH and co-mic, and the ICE server list with short-lived TURN
// credentials. Every right is checked here; the client only decides what it offers.
void register_voice(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
