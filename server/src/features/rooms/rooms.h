#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Rooms and DM channels: the channel list, membership, room presence, messages, typing,
// announcements and favourites. Every right is checked here; the client only decides what it offers.
void register_rooms(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
