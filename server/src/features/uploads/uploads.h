#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// POST /api/upload-file (field "file", any file) and POST /api/upload (field "image",
// pictures only). Files land in the uploads folder under random names, served at /uploads/.
void register_uploads(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
