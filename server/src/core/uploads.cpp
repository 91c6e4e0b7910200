#include "core/uploads.h"

#include <cstdlib>
#include <fstream>

namespace zc {

std::string sniff_image(std::string_view h) {
    if (h.size() >= 8 && h.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (h.size() >= 3 && h.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
    if (h.size() >= 6 && (h.substr(0, 6) == "GIF87a" || h.substr(0, 6) == "GIF89a")) return "gif";
    if (h.size() >= 12 && h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WEBP") return "webp";
    return "";
}

std::string read_head(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

std::uint64_t upload_limit_bytes(const std::string& setting) {
    char* end = nullptr;
    const double mb = std::strtod(setting.c_str(), &end);
    if (setting.empty() || *end != '\0' || !(mb > 0) || mb > 4096) return 25ULL * 1024 * 1024;
    return static_cast<std::uint64_t>(mb * 1024 * 1024);
}

}  // namespace zc
