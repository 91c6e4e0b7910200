#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The recording studio: members with studio access record clips in the /Studio page, keep up to
// their plan's number and listen to everyone's (routes under /api/studio/recordings).
void register_studio(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
