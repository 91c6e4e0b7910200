#pragma once

// Pure rules of chat fonts: what an uploaded file is, and the names made from a label.

#include <optional>
#include <string>
#include <string_view>

namespace zc::font_rules {

struct FontType {
    std::string extension;  // "ttf", "otf", "woff", "woff2"
    std::string format;     // the CSS format: "truetype", "opentype", "woff", "woff2"
};

// The font type of a file's first bytes, or nothing for anything else.
std::optional<FontType> sniff_font(std::string_view head);

// A label: trimmed, 1 to 40 characters without control characters or markup ("<", ">", quotes,
// backslash, ";", "{", "}"), which would reach CSS; nothing otherwise.
std::optional<std::string> valid_label(std::string_view raw);

// The catalogue key of a label: lower-case letters, digits and "-", "font" when none remain.
std::string key_of(std::string_view label);

bool valid_fallback(std::string_view f);

}  // namespace zc::font_rules
