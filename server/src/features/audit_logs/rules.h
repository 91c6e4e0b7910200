#pragma once

// Pure rules of the audit-log query: reading its parameters into bounded values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zc::audit_rules {

inline constexpr std::int64_t default_limit = 50;
inline constexpr std::int64_t max_limit = 200;
inline constexpr std::int64_t max_page = 100000;
inline constexpr std::size_t max_search_chars = 100;

struct Query {
    std::int64_t page = 1;
    std::int64_t limit = default_limit;
    std::string category;
    std::string severity;
    std::string search;                // matched literally, as a substring
    std::optional<std::int64_t> from;  // milliseconds, inclusive
    std::optional<std::int64_t> to;
};

// "2026-12-27T00:00:00Z" (optionally with milliseconds) as milliseconds since the epoch; nothing
// for any other text or an impossible date.
std::optional<std::int64_t> parse_utc(std::string_view text);

// A LIKE pattern that finds `text` literally (with "\" as the escape character).
std::string like_pattern(std::string_view text);

// The query of the request's parameters, or the text that refuses it. Page and limit are clamped
// into range; everything else that is malformed is refused.
std::variant<Query, std::string> read_query(const std::map<std::string, std::string>& params);

}  // namespace zc::audit_rules
