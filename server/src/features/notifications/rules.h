#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zc::notification_rules {

// The user names a message may mention, lower-cased, first seen first, at most `max_names`:
// for each "@", the run of name characters after it (letters, digits, "_", "-"), and each of
// its prefixes that ends before a "-", since the client counts "@ann" in "@ann-marie" too.
std::vector<std::string> mention_candidates(std::string_view content, std::size_t max_names = 16);

// A message shortened for an entry: formatting tags left out, white space collapsed, at most
// `max_chars` characters and then "…".
std::string excerpt(std::string_view content, std::size_t max_chars = 120);

}  // namespace zc::notification_rules
