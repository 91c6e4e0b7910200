/*
 * Turns the JSON of room requests into checked values or a refusal text for the user, and reads
 * creation rights from a user record. read_new_room goes through the name, the optional fields and
 * the region in that order and stops at the first problem, so a caller gets one error at a time.
 * No state is kept here: each result depends on the JSON passed in alone.
 */
#include "features/room_directory/rules.h"

#include "common/text.h"

namespace zc::room_rules {
namespace {

// Bytes are read as unsigned: with a signed char, the bytes of multi-byte UTF-8 letters would be
// negative, fall below 0x20 and be refused.
bool has_control_chars(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

std::variant<std::string, Problem> read_name(const json& payload, const char* member,
                                             std::size_t max_chars) {
    if (!payload.is_object()) return Problem{"Send the room name."};
    auto it = payload.find(member);
    if (it == payload.end() || !it->is_string()) return Problem{"Send the room name."};
    // Trimming comes first, so a name of spaces counts as empty and outer spaces do not use up the
    // limit.
    std::string name = trim(it->get<std::string>());
    if (name.empty()) return Problem{"The room name cannot be empty."};
    if (utf8_length(name) > max_chars)
        return Problem{"The room name can be at most " + std::to_string(max_chars) +
                       " characters."};
    if (has_control_chars(name))
        return Problem{"The room name contains characters that are not allowed."};
    return name;
}

std::variant<std::string, Problem> read_country(const json& payload) {
    auto it = payload.find("countryCode");
    if (it == payload.end() || it->is_null()) return std::string{};
    if (!it->is_string()) return Problem{"Choose a valid region."};
    std::string c = it->get<std::string>();
    if (c.empty()) return std::string{};
    if (c.size() != 2) return Problem{"Choose a valid region."};
    for (char& ch : c) {
        // Lower case is folded before the range test, so "de" passes as "DE", while "d1" is
        // refused.
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z') return Problem{"Choose a valid region."};
    }
    if (c == "XX" || c == "ZZ") return std::string{};
    return c;
}

std::optional<std::string> read_code(const json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find("code");
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    const std::string& code = it->get_ref<const std::string&>();
    if (code.empty() || code.size() > 64) return std::nullopt;
    return code;
}

std::variant<NewRoom, Problem> read_new_room(const json& payload) {
    if (!payload.is_object()) return Problem{"Send the room name, category and region."};
    NewRoom room;
    auto name = read_name(payload);
    if (auto* p = std::get_if<Problem>(&name)) return *p;
    room.name = std::get<std::string>(name);
    // An absent or null member keeps the default from NewRoom; one of the wrong type is refused
    // rather than ignored.
    if (auto it = payload.find("isPrivate"); it != payload.end() && !it->is_null()) {
        if (!it->is_boolean()) return Problem{"isPrivate must be true or false."};
        room.is_private = it->get<bool>();
    }
    if (auto it = payload.find("roomCategory"); it != payload.end() && !it->is_null()) {
        if (!it->is_string() || (*it != "general" && *it != "adult"))
            return Problem{"Choose a valid room category."};
        room.room_category = it->get<std::string>();
    }
    auto country = read_country(payload);
    if (auto* p = std::get_if<Problem>(&country)) return *p;
    room.country_code = std::get<std::string>(country);
    return room;
}

bool can_create_room(const json& user) {
    if (user.value("isAdmin", false)) return true;
    auto it = user.find("permissions");
    if (it == user.end() || !it->is_array()) return false;
    for (const auto& p : *it) {
        // An entry may be a plain string or an object with a name; entries of other shapes are
        // skipped.
        const json* name =
            p.is_string() ? &p : (p.is_object() && p.contains("name") ? &p["name"] : nullptr);
        // rfind from position 0 tests the start alone, so a longer name that begins with
        // "create_channel" grants the right too.
        if (name && name->is_string() &&
            name->get_ref<const std::string&>().rfind("create_channel", 0) == 0)
            return true;
    }
    return false;
}

bool is_room_manager_level(const json& user) {
    if (user.value("isAdmin", false)) return true;
    auto it = user.find("effectiveLevel");
    // A missing or non-numeric level counts as too low; exactly 50 is enough.
    return it != user.end() && it->is_number() && it->get<double>() >= 50;
}

}  // namespace zc::room_rules
