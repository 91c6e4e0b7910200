/*
 * Checks account-form input and turns country codes into flag emoji. read_registration() first
 * pulls every field out of the JSON as text, then tests them in a fixed order and stops at the
 * first failure, so a returned Registration has passed all the checks. The functions keep no state
 * besides their compiled patterns.
 */
#include "features/auth/rules.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <variant>

#include "common/text.h"

namespace zc::auth_rules {
namespace {

// Integers are turned into text, so an age may arrive as 25 or "25". A missing field or another
// type, such as 25.5 or null, gives an empty string, which the required-field checks then report.
std::string text_field(const json& o, const char* name) {
    auto it = o.find(name);
    if (it == o.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return {};
}

}  // namespace

std::optional<std::string> username_error(std::string_view name) {
    // The length checks run first, so the pattern sees at most 26 bytes. The pattern alone would
    // also accept a single character.
    if (name.size() < 5) return "Username must be at least 5 characters.";
    if (name.size() > 26) return "Username must be 26 characters or fewer.";
    static const std::regex pattern("^[a-z0-9]([a-z0-9_-]*[a-z0-9])?$");
    if (!std::regex_match(name.begin(), name.end(), pattern))
        return "Lowercase letters, numbers, underscores, and hyphens only (underscores/hyphens "
               "can't be first or last).";
    return std::nullopt;
}

bool valid_email(std::string_view email) {
    if (email.size() > 254) return false;
    static const std::regex pattern("^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$");
    return std::regex_match(email.begin(), email.end(), pattern);
}

std::variant<Registration, FieldError> read_registration(const json& body) {
    Registration r;
    r.username = trim(text_field(body, "username"));
    r.email = trim(text_field(body, "email"));
    const std::string age = trim(text_field(body, "age"));
    r.gender = text_field(body, "gender");
    // The password is taken as typed, without trimming, so leading and trailing spaces are part of
    // it.
    r.password = text_field(body, "password");
    r.referrer = lower(trim(text_field(body, "referrer")));

    if (r.username.empty()) return FieldError{"username", "Username is required."};
    if (auto e = username_error(r.username)) return FieldError{"username", *e};
    if (r.email.empty()) return FieldError{"email", "Email is required."};
    if (!valid_email(r.email))
        return FieldError{"email", "Please enter a valid email address (name@example.com)."};
    if (age.empty()) return FieldError{"age", "Age is required."};
    // At most four digits reach std::stoi, which therefore can neither throw nor overflow. "-5"
    // and "1e2" fail the digit test; "0018" passes as 18.
    if (age.size() > 4 ||
        !std::all_of(age.begin(), age.end(), [](unsigned char c) { return std::isdigit(c); }))
        return FieldError{"age", "Age must be a whole number."};
    r.age = std::stoi(age);
    if (r.age < 18) return FieldError{"age", "You must be at least 18 years old to register."};
    if (r.age > 120) return FieldError{"age", "Age must be 120 or under."};
    if (r.gender != "male" && r.gender != "female" && r.gender != "other")
        return FieldError{"gender", "Please select your gender."};
    if (r.password.empty()) return FieldError{"password", "Password is required."};
    // size() would count bytes, so a password of four two-byte letters would look eight long.
    const auto pw_len = utf8_length(r.password);
    if (pw_len < 8) return FieldError{"password", "Password must contain at least 8 characters."};
    if (pw_len > 128) return FieldError{"password", "Password must be 128 characters or fewer."};
    if (utf8_length(r.referrer) > 26)
        return FieldError{"referrer", "Referrer must be 26 characters or fewer."};
    return r;
}

std::string country_flag(std::string_view code) {
    if (code.size() != 2) return "";
    std::string out;
    for (char c : code) {
        if (c < 'A' || c > 'Z') return "";
        // U+1F1E6 REGIONAL INDICATOR SYMBOL LETTER A onwards, in UTF-8.
        const unsigned cp = 0x1F1E6u + static_cast<unsigned>(c - 'A');
        // These code points need the four-byte UTF-8 form. 'P' is letter 15, so U+1F1F5, which
        // becomes F0 9F 87 B5; "PH" yields eight bytes in all.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace zc::auth_rules
