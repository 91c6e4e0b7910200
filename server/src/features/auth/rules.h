#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"

namespace zc::auth_rules {

// The account-form rules the client shows as it types; the server applies them again.
std::optional<std::string> username_error(std::string_view name);
bool valid_email(std::string_view email);

struct FieldError {
    std::string field;
    std::string error;
};

struct Registration {
    std::string username;
    std::string email;
    int age = 0;
    std::string gender;
    std::string password;
    std::string referrer;  // lower case, may be empty
};

// Reads and checks a registration body in the order the form checks it.
// Answers the first field error, or the cleaned-up registration.
std::variant<Registration, FieldError> read_registration(const json& body);

// The flag emoji of a two-letter country code ("PH" -> the two regional indicator letters), or
// "" for anything else.
std::string country_flag(std::string_view code);

}  // namespace zc::auth_rules
