#pragma once
// The fixed description of the program: identity, the "main" window entry, and the
// embedded front-end files. Built once at start-up on the context thread.

#include <string>

#include "core/assets.h"
#include "core/window_description.h"

namespace zc {

inline constexpr const char* product_name = "ZorvChat";
inline constexpr const char* app_version = "4.7.1";
inline constexpr const char* app_origin = "zorvchat://app";
inline constexpr const char* app_scheme = "zorvchat";

struct AppContext {
    WindowDescription main_window;
    bool has_main_window = true;
    const AssetTable* assets = nullptr;
    std::string icon_path;  // ":/icons/128x128.png" (Qt resource)
};

// The "main" window entry as configured.
nlohmann::json main_window_entry();

// Builds the context; answers an error text in err when the embedded table is unusable.
AppContext build_app_context(const AssetTable& assets, std::string& err);

// The default server's base URL: "https://" + the build's host, or a loopback
// http/https override from ZORVCHAT_SERVER_URL (also a plain https override with no path).
std::string default_server_url();
// True for overrides we accept: https://host[:port] or http(s) to a loopback host.
bool server_url_override_allowed(const std::string& url);

}  // namespace zc
