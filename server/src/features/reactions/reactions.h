#pragma once

#include <cstdint>

#include "common/json.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Reactions to room and DM messages, whispers between room members, and the community's
// custom emoji with their categories and each user's favourites.
void register_reactions(FeatureRegistry& registry, ServerContext& ctx);

// The `reactions` list of one message (one entry per user and emoji, oldest first), for the
// message records of histories and live events.
json message_reactions(ServerContext& ctx, std::int64_t message_id);

}  // namespace zc
