/*
 * Turns the JSON of a role request into checked fields, or into a refusal text that can go
 * straight to the client. read_role takes the fields in turn, stops at the first problem and
 * leaves the permission list to read_permissions, which on_assign_role also calls for custom
 * lists. Neither looks at the caller, so whether the caller may grant these values is for the
 * handlers to settle.
 */
#include "features/roles/rules.h"

#include <algorithm>
#include <regex>

#include "common/text.h"
#include "core/permissions.h"

namespace zc::role_rules {

bool valid_color(const std::string& color) {
    // regex_match must cover the whole text, so no anchors are needed: #abc and #7c9dff pass,
    // #abcd does not.
    static const std::regex pattern("#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})");
    return std::regex_match(color, pattern);
}

std::variant<std::vector<std::string>, std::string> read_permissions(const json& value) {
    std::vector<std::string> out;
    // Null counts as an empty list, not as an error.
    if (value.is_null()) return out;
    if (!value.is_array() || value.size() > 100) return std::string("Permissions must be a list.");
    for (const auto& p : value) {
        const json* name =
            p.is_string() ? &p : (p.is_object() && p.contains("name") ? &p["name"] : nullptr);
        if (!name || !name->is_string()) return std::string("Permissions must be names.");
        const auto& s = name->get_ref<const std::string&>();
        if (!is_permission_name(s)) return "Unknown permission: " + s.substr(0, 40) + ".";
        // Keeps the first of any duplicates, in the order sent.
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    return out;
}

std::variant<RoleFields, std::string> read_role(const json& p) {
    if (!p.is_object()) return std::string("Send the role's name and level.");
    RoleFields f;
    auto name = p.find("name");
    if (name == p.end() || !name->is_string()) return std::string("Name is required.");
    f.name = trim(name->get<std::string>());
    if (f.name.empty()) return std::string("Name is required.");
    // Counts code points, not bytes, so 30 accented letters fit.
    const auto length = utf8_code_points(f.name);
    if (!length) return std::string("The name is not valid text.");
    if (*length > 30) return std::string("The name may have at most 30 characters.");
    // Compared as unsigned bytes, so the bytes of multi-byte UTF-8 characters, all 0x80 or above,
    // pass.
    for (unsigned char ch : f.name)
        if (ch < 0x20 || ch == 0x7f) return std::string("Control characters are not allowed.");
    if (auto level = p.find("level"); level != p.end() && !level->is_null()) {
        if (!level->is_number_integer()) return std::string("The level must be a whole number.");
        const auto n = level->get<std::int64_t>();
        // Tested before narrowing, so a huge number cannot wrap into range.
        if (n < 1 || n > max_role_level) return std::string("The level must be between 1 and 99.");
        f.level = static_cast<int>(n);
    }
    if (auto color = p.find("color"); color != p.end() && !color->is_null()) {
        if (!color->is_string() || !valid_color(color->get<std::string>()))
            return std::string("The colour must be a hex colour such as #7c9dff.");
        f.color = color->get<std::string>();
    }
    if (auto a = p.find("autoAssign"); a != p.end() && !a->is_null()) {
        if (!a->is_boolean()) return std::string("autoAssign must be true or false.");
        f.auto_assign = a->get<bool>();
    }
    // A missing list becomes null and so an empty one.
    auto perms = read_permissions(p.value("permissions", json(nullptr)));
    if (auto* err = std::get_if<std::string>(&perms)) return *err;
    f.permissions = std::get<std::vector<std::string>>(perms);
    return f;
}

}  // namespace zc::role_rules
