#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Release notes and announcements: GET /api/announcements, POST /api/announcements/seen, and the
// staff routes that publish and edit items ("announcement:published" goes to every socket).
void register_whats_new(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
