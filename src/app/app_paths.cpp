/*
 * Works out the per-user folders from environment variables, falling back to paths under HOME.
 * xdg() supplies the base for the data and config folders, and the downloads lookup also uses it
 * to find user-dirs.dirs.
 */
#include "app/app_paths.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace zc {

namespace {
std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
    // An empty or relative value counts as unset, so the result is an absolute path or nothing.
    if (const char* v = std::getenv(var); v && v[0] == '/') return std::filesystem::path(v);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / fallback;
    return std::nullopt;
}

std::filesystem::path downloads_folder() {
    const char* home = std::getenv("HOME");
    std::filesystem::path h = home ? home : "/tmp";
    // xdg-user-dirs writes XDG_DOWNLOAD_DIR="$HOME/Downloads" style lines.
    auto cfg = xdg("XDG_CONFIG_HOME", ".config");
    if (cfg) {
        std::ifstream in(*cfg / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = "XDG_DOWNLOAD_DIR=\"";
            if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
            std::string v = line.substr(key.size(), line.size() - key.size() - 1);
            // Cuts the slash too, because joining an absolute path would discard h: "$HOME/Files"
            // leaves "Files", and a bare "$HOME" leaves an empty rest.
            if (v.rfind("$HOME", 0) == 0) return h / v.substr(v.size() > 5 ? 6 : 5);
            if (!v.empty() && v[0] == '/') return v;
        }
    }
    return h / "Downloads";
}
}  // namespace

std::optional<std::filesystem::path> data_folder() {
    auto base = xdg("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / app_identifier;
}

std::optional<std::filesystem::path> config_folder() {
    auto base = xdg("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / app_identifier;
}

AppPaths resolve_app_paths() {
    AppPaths p;
    // Both data paths share one folder, and they stay empty when no base is found.
    if (auto d = data_folder()) p.roaming_data = p.local_data = *d;
    if (auto c = config_folder()) p.config = *c;
    p.downloads = downloads_folder();
    const char* tmp = std::getenv("TMPDIR");
    p.temp = tmp && tmp[0] == '/' ? tmp : "/tmp";
    return p;
}

}  // namespace zc
