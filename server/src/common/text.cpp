/*
 * Counts and checks UTF-8, trims and lower-cases ASCII, and formats times, all without shared
 * mutable state or use of the locale.
 */
#include "common/text.h"

#include <cstdio>
#include <ctime>

namespace zc {

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::optional<std::size_t> utf8_code_points(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80           ? 1
                                : (c >> 5) == 0x6  ? 2
                                : (c >> 4) == 0xE  ? 3
                                : (c >> 3) == 0x1E ? 4
                                                   : 0;
        if (len == 0 || i + len > text.size()) return std::nullopt;
        // The mask keeps the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask
        // 0x0F, so cp goes from 0x2 to 0x82 to 0x20AC.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc >> 6) != 0x2) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest value that needs each length, indexed by len. C0 80 decodes to 0, which is
        // below 0x80, so this overlong form is refused.
        static const std::uint32_t min_of[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_of[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return std::nullopt;
        i += len;
    }
    return n;
}

std::string trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto b = text.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    // A last character is sure to be found here, because the text has at least one that is not
    // white space.
    return std::string(text.substr(b, text.find_last_not_of(space) - b + 1));
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string iso_time(std::int64_t ms) {
    std::int64_t secs = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division rounds towards zero, so times before 1970 need a borrow: -1 gives secs 0 and rest
    // -1, corrected to -1 and 999, which prints as 23:59:59.999 on the last day of 1969.
    if (rest < 0) {
        rest += 1000;
        --secs;
    }
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(rest));
    return buf;
}

}  // namespace zc
