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

}  // namespace zc
