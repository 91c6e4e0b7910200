#pragma once

// Text helpers every layer shares: one way to count, trim and lower-case what clients send, and
// one time format for what the server sends back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zc {

// Characters (code points) of UTF-8 text, counting every byte that does not continue a sequence.
// Cheap and never fails; use `utf8_code_points` where malformed text must be refused.
std::size_t utf8_length(std::string_view text);

// Code points of well-formed UTF-8, or nothing for malformed text (overlong forms, surrogates,
// truncated sequences, values past U+10FFFF).
std::optional<std::size_t> utf8_code_points(std::string_view text);

// Without leading and trailing ASCII white space (space, tab, CR, LF, FF, VT).
std::string trim(std::string_view text);

// ASCII letters lower-cased; other bytes untouched.
std::string lower(std::string_view text);

// Milliseconds since the epoch as ISO 8601 UTC with milliseconds, "2026-03-01T10:00:00.000Z", the
// form JavaScript's Date#toISOString writes and Date.parse reads.
std::string iso_time(std::int64_t ms);

}  // namespace zc
