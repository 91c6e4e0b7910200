#pragma once

// What the upload routes of several features share: the picture check and the size limit.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zc {

// The picture type of the first bytes of a file ("png", "jpg", "gif", "webp"), or "".
std::string sniff_image(std::string_view head);

// The first bytes of a file, enough for `sniff_image`.
std::string read_head(const std::filesystem::path& file);

// The upload limit in bytes: the server setting max_upload_mb, 25 when absent or not a number.
std::uint64_t upload_limit_bytes(const std::string& setting);

}  // namespace zc
