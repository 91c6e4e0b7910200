/*
 * Checks clip uploads without touching files or the database: the container by its leading bytes,
 * then size, title and length. A failed check gives an empty result, and the caller chooses the
 * error.
 */
#include "features/studio/rules.h"

#include <charconv>

#include "common/text.h"

namespace zc::studio {

std::string sniff_clip(std::string_view head) {
    // EBML, then a "webm" doc type within the header (Matroska files say "matroska").
    if (head.size() >= 4 && head.substr(0, 4) == "\x1A\x45\xDF\xA3") {
        return head.substr(0, 64).find("webm") != std::string_view::npos ? "audio/webm" : "";
    }
    if (head.size() >= 4 && head.substr(0, 4) == "OggS") return "audio/ogg";
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp") return "audio/mp4";
    return "";
}

// Anything but the first two types becomes "m4a", so pass only a non-empty result of `sniff_clip`.
std::string extension_of(const std::string& type) {
    if (type == "audio/webm") return "webm";
    if (type == "audio/ogg") return "ogg";
    return "m4a";
}

std::uint64_t clip_byte_limit(std::int64_t clip_seconds) {
    // 320 kbit/s, well above what a browser records a voice with.
    constexpr std::uint64_t per_second = 40 * 1024;
    constexpr std::uint64_t framing = 64 * 1024;
    // For 60 s this is 60 * 40960 + 65536 = 2523136 bytes; zero or negative lengths leave the
    // framing alone.
    return static_cast<std::uint64_t>(clip_seconds > 0 ? clip_seconds : 0) * per_second + framing;
}

std::optional<std::string> clean_title(std::string_view title) {
    std::string t = trim(title);
    // Length is counted in code points, so accented letters cost one each.
    auto n = utf8_code_points(t);
    if (!n || *n > max_title_chars) return std::nullopt;
    for (unsigned char c : t)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    return t;
}

std::optional<std::int64_t> clip_duration(std::string_view text, std::int64_t clip_seconds) {
    std::int64_t ms = 0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, ms);
    // `p != end` refuses trailing text such as "12s". With a 60 s plan, 61000 passes and 61001
    // fails.
    if (ec != std::errc{} || p != end || ms < 1 || ms > clip_seconds * 1000 + 1000)
        return std::nullopt;
    return ms;
}

}  // namespace zc::studio
