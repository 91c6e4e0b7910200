#pragma once

// Pure checks of the names staff give accounts: Unicode text normalised to NFC, free of control,
// format and bidirectional characters, and compared ignoring case.

#include <cstddef>
#include <string>
#include <variant>

namespace zc::account_rules {

// The NFC form of a trimmed login name of 1 to `max_chars` characters, or the refusal text.
std::variant<std::string, std::string> staff_username(const std::string& raw,
                                                      std::size_t max_chars);
// The case-folded form two names are compared in ("" for text that is not valid UTF-8).
std::string folded(const std::string& name);

}  // namespace zc::account_rules
