#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Profiles and presence: display name, bio, avatar and its shape, status with its text, and
// the privacy switches. Profile cards of private profiles reach only the owner, friends and admins.
void register_profiles(FeatureRegistry& registry, ServerContext& ctx);

// The stored avatar URL of a user ("" when none) and its shape ("circle" when none), for other
// features that describe users.
std::string profile_avatar(ServerContext& ctx, std::int64_t user_id);
std::string profile_avatar_shape(ServerContext& ctx, std::int64_t user_id);

namespace profile_rules {

// Trimmed, with every run of white space made one space.
std::string collapse_spaces(const std::string& text);

// An error text for a display name that may not be stored, or nothing.
std::optional<std::string> display_name_error(const std::string& name, std::size_t max_chars);

// An error text for a bio or a status text, or nothing. Only the bio may hold line breaks.
std::optional<std::string> free_text_error(const std::string& text, std::size_t max_chars,
                                           bool multiline, const char* what);

bool valid_shape(const std::string& shape);
bool valid_status(const std::string& status);

}  // namespace profile_rules

}  // namespace zc
