/*
 * Puts the program's own folder name under the user's data and config folders; when a base is
 * unknown, the matching path fields keep their defaults, while downloads and temp come straight
 * from the platform.
 */
#include "core/app_paths.h"

#include "platform/os.h"

namespace zc {

std::optional<std::filesystem::path> data_folder() {
    auto base = platform::user_data_home();
    if (!base) return std::nullopt;
    return *base / app_identifier;
}

std::optional<std::filesystem::path> config_folder() {
    auto base = platform::user_config_home();
    if (!base) return std::nullopt;
    return *base / app_identifier;
}

AppPaths resolve_app_paths() {
    AppPaths p;
    if (auto d = data_folder()) p.roaming_data = p.local_data = *d;
    if (auto c = config_folder()) p.config = *c;
    p.downloads = platform::user_downloads_folder();
    p.temp = platform::temp_folder();
    return p;
}

}  // namespace zc
