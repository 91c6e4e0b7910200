#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The Room Options window's changes: the room's switches, its type and region, and its picture.
void register_room_options(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
