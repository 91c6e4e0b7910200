#pragma once
// The host's per-user folders: the user's folders of this platform + com.zorvchat.native.

#include <filesystem>
#include <optional>

#include "core/host_context.h"

namespace zc {

inline constexpr const char* app_identifier = "com.zorvchat.native";

// Roaming and local application data; nothing when the user's data folder is unknown.
std::optional<std::filesystem::path> data_folder();
// Preferences (the low-end preference); nothing when the user's config folder is unknown.
std::optional<std::filesystem::path> config_folder();
AppPaths resolve_app_paths();

}  // namespace zc
