/*
 * Judges a proposed password by its length in code points.
 */
#include "features/members/rules.h"

#include "common/text.h"

namespace zc::member_rules {

std::optional<std::string> password_problem(const std::string& password) {
    // Eight two-byte letters count as 8, not 16. Bytes that are not valid UTF-8 give no count.
    const auto length = utf8_code_points(password);
    if (!length) return std::string("The password is not valid text.");
    if (*length < 8) return std::string("Password must contain at least 8 characters.");
    if (*length > 128) return std::string("Password must be 128 characters or fewer.");
    return std::nullopt;
}

}  // namespace zc::member_rules
