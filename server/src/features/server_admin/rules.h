#pragma once

// Pure rules of the server administration pages: which settings exist, who may change each and
// what values each accepts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zc::server_admin {

enum class Right { admin, staff };

struct SettingRule {
    std::string key;
    Right right = Right::staff;
};

// The rule of a key the administration pages may change, or nothing for any other key.
const SettingRule* setting_rule(std::string_view key);

// Why `value` is no good for `key`, or nothing: switches are "true"/"false", numbers stay in
// their range, texts within their length, choices among their values.
std::optional<std::string> value_error(std::string_view key, const std::string& value);

// Three whole numbers joined by dots ("3.1.0").
bool is_version(std::string_view text);

// An uploaded server icon's address as this server makes it, or empty.
bool is_icon_path(std::string_view url);

// The TURN secret or password as it may be shown: a mask and at most the last four characters;
// nothing of a short secret.
std::string secret_preview(const std::string& secret);

// Comma- or newline-separated turn:/turns:/stun: URLs, each checked; nothing when one is bad.
std::optional<std::vector<std::string>> turn_urls(std::string_view text);

// LIKE pattern of a name prefix with %, _ and the escape character taken literally (ESCAPE '\').
std::string like_prefix(std::string_view text);

}  // namespace zc::server_admin
