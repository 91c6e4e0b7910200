#pragma once

#include <cstdint>
#include <string>

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Rooms and DM channels: the channel list, membership, room presence, messages, typing,
// announcements and favourites. Every right is checked here; the client only decides what it offers.
void register_rooms(FeatureRegistry& registry, ServerContext& ctx);

// Takes every window of the user out of the room now (a kick or ban), as if each had left.
void evict_from_room(ServerContext& ctx, const std::string& code, std::int64_t user_id);

}  // namespace zc
