#pragma once

#include <cstdint>

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Room moderation by the room's staff: kick, ban and unban, disabling a user in a room, the
// voice/text/camera restrictions and the appointment of Tanod and Kagawad. Every right is checked
// here: staff act only on users below their own rank, and nobody acts on an administrator.
void register_room_moderation(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
