#pragma once

#include <optional>
#include <string>

namespace zc::member_rules {

// Why a new password may not be used (8 to 128 characters of valid text), or nothing.
std::optional<std::string> password_problem(const std::string& password);

}  // namespace zc::member_rules
