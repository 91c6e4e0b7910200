#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"

namespace zc::room_rules {

constexpr std::size_t max_name_chars = 50;

struct Problem {
    std::string error;
};

// A room name from a payload member: trimmed, 1 to 50 characters, no control characters.
std::variant<std::string, Problem> read_name(const json& payload, const char* member = "name",
                                             std::size_t max_chars = max_name_chars);

// The region of a payload: absent, null or "" is none; otherwise two letters, upper-cased,
// with "XX" and "ZZ" meaning none.
std::variant<std::string, Problem> read_country(const json& payload);

// The room code of a {code} payload.
std::optional<std::string> read_code(const json& payload);

// What create-channel asks for, checked.
struct NewRoom {
    std::string name;
    bool is_private = false;
    std::string room_category = "general";
    std::string country_code;
};
std::variant<NewRoom, Problem> read_new_room(const json& payload);

// Rights read from the signed-in user record (isAdmin, effectiveLevel, permissions).
bool can_create_room(const json& user_record);
bool is_room_manager_level(const json& user_record);

}  // namespace zc::room_rules
