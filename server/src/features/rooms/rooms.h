#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/channel_store.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;
struct SocketEvent;

// Rooms and DM channels: the channel list, membership, room presence, messages, typing,
// announcements and favourites. Every right is checked here; the client only decides what it
// offers.
void register_rooms(FeatureRegistry& registry, ServerContext& ctx);

// Takes every window of the user out of the room now (a kick or ban), as if each had left.
void evict_from_room(ServerContext& ctx, const std::string& code, std::int64_t user_id);

// The channel named by the payload's "code" that the user may read and post in: visible to
// them, not banned from it, and entered. Otherwise the request is refused and nothing is returned.
std::optional<ChannelRow> entered_channel(SocketEvent& ev, ServerContext& ctx, ChannelStore& store);

}  // namespace zc
