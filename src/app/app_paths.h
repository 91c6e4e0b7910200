#pragma once
// Per-user folders, XDG style, for the identifier com.zorvchat.native.

#include <filesystem>
#include <optional>

#include "app/host_context.h"

namespace zc {

inline constexpr const char* app_identifier = "com.zorvchat.native";

// $XDG_DATA_HOME (else ~/.local/share) + identifier; nothing without HOME.
std::optional<std::filesystem::path> data_folder();
// $XDG_CONFIG_HOME (else ~/.config) + identifier; nothing without HOME.
std::optional<std::filesystem::path> config_folder();
AppPaths resolve_app_paths();

}  // namespace zc
