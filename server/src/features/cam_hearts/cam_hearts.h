#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Hearts sent to a live camera: viewers in the room spend coins on them, and every window that
// shows the camera sees the count rise.
void register_cam_hearts(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
