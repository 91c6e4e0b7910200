/*
 * Recognises a font by its first four bytes, whatever its file name says, and turns an
 * administrator's label into a checked display name and a short ASCII key.
 */
#include "features/fonts/rules.h"

#include <cctype>

#include "common/text.h"

namespace zc::font_rules {

std::optional<FontType> sniff_font(std::string_view h) {
    if (h.size() < 4) return std::nullopt;
    const std::string_view tag = h.substr(0, 4);
    // The length is given because the tag starts with a zero byte, where a plain literal would
    // end.
    if (tag == std::string_view("\x00\x01\x00\x00", 4) || tag == "true")
        return FontType{"ttf", "truetype"};
    if (tag == "OTTO") return FontType{"otf", "opentype"};
    if (tag == "wOFF") return FontType{"woff", "woff"};
    if (tag == "wOF2") return FontType{"woff2", "woff2"};
    return std::nullopt;
}

std::optional<std::string> valid_label(std::string_view raw) {
    const std::string s = trim(std::string(raw));
    // The limit counts characters, while the loop below looks at bytes; the bytes of a multi-byte
    // UTF-8 character are all 0x80 or higher and match none of the refused ones.
    if (s.empty() || utf8_length(s) > 40) return std::nullopt;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\\' ||
            c == ';' || c == '{' || c == '}')
            return std::nullopt;
    return s;
}

std::string key_of(std::string_view label) {
    std::string out;
    for (unsigned char c : label) {
        if (out.size() >= 32) break;
        // A run of other characters gives one dash, and none at the start: " Great  Vibes!"
        // becomes "great-vibes-", and the last dash is cut off below.
        if (std::isalnum(c))
            out += static_cast<char>(std::tolower(c));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "font" : out;
}

bool valid_fallback(std::string_view f) {
    return f == "cursive" || f == "sans-serif" || f == "serif" || f == "monospace";
}

}  // namespace zc::font_rules
