#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zc {

class FeatureRegistry;
struct ServerContext;

// POST /api/upload-file (field "file", any file) and POST /api/upload (field "image",
// pictures only). Files land in the uploads folder under random names, served at /uploads/.
void register_uploads(FeatureRegistry& registry, ServerContext& ctx);

// The picture type of the first bytes of a file ("png", "jpg", "gif", "webp"), or "".
std::string sniff_image(std::string_view head);

// The upload limit in bytes: the server setting max_upload_mb, 25 when absent or not a number.
std::uint64_t upload_limit_bytes(const std::string& setting);

}  // namespace zc
