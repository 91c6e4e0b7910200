#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The room browser's side of the server: the room list over HTTP, room user counts and
// activity, promotional banners, and creating, renaming, hiding and deleting rooms.
void register_room_directory(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
