#pragma once

// Pure checks of role requests: names, levels, colours and permission lists as they arrive.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"

namespace zc::role_rules {

struct RoleFields {
    std::string name;
    int level = 25;
    std::string color;
    bool auto_assign = false;
    std::vector<std::string> permissions;
};

// The fields of a "create-role" or "update-role" payload, or the refusal text.
std::variant<RoleFields, std::string> read_role(const json& payload);
// A permission list: a list of known names (strings, or objects with a `name`); duplicates drop.
std::variant<std::vector<std::string>, std::string> read_permissions(const json& value);
bool valid_color(const std::string& color);

}  // namespace zc::role_rules
