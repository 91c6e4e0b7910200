#pragma once

// What the mic gift catalogue accepts from staff: names, emoji, costs, effect settings and the
// ids the server makes. Pure, so that the rules are checked without a server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zc::gift_rules {

inline constexpr int min_cost = 1;
inline constexpr int max_cost = 100000;
inline constexpr int min_fx_size = 25;  // percent
inline constexpr int max_fx_size = 300;
inline constexpr int min_fx_duration = 1;  // seconds
inline constexpr int max_fx_duration = 30;
inline constexpr std::uint64_t max_icon_bytes = 2 * 1024 * 1024;

// A gift's name, trimmed: 1 to 40 characters of well-formed UTF-8 without control characters.
std::optional<std::string> name(std::string_view raw);
// Its emoji, trimmed: at most 16 characters (empty when the gift shows an icon instead).
std::optional<std::string> emoji(std::string_view raw);
// A whole number written in digits, within [lo, hi].
std::optional<int> whole_in(std::string_view raw, int lo, int hi);
// "true" or "false".
std::optional<bool> flag(std::string_view raw);
// The stem of a new gift's id: the name's ASCII letters and digits, lower case, with "-" between
// words, at most 32 characters; "gift" when nothing is left.
std::string id_stem(std::string_view name);

}  // namespace zc::gift_rules
