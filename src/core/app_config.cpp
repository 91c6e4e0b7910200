/*
 * Supplies the main window's description, the start-up context and the chat server's base URL. The
 * context is built by checking the asset table first and parsing the window entry second, with
 * both steps reporting through the same error text. The server URL comes from the environment only
 * if it passes the override check.
 */
#include "core/app_config.h"

#include <cstdlib>
#include <regex>

#ifndef ZC_DEFAULT_SERVER_HOST
#define ZC_DEFAULT_SERVER_HOST "chat.zorvchat.example"
#endif

namespace zc {

nlohmann::json main_window_entry() {
    return {
        {"label", "main"},
        {"url", "index.html"},
        {"title", product_name},
        {"width", 384},
        {"height", 488},
        {"minWidth", 320},
        {"minHeight", 400},
        {"center", true},
        {"resizable", false},
        {"maximizable", false},
        {"minimizable", true},
        {"closable", true},
        {"decorations", false},
        {"transparent", true},
        {"shadow", false},
        {"visible", false},
        {"focus", true},
        {"focusable", true},
        {"fullscreen", false},
        {"maximized", false},
        {"alwaysOnTop", false},
        {"alwaysOnBottom", false},
        {"visibleOnAllWorkspaces", false},
        {"contentProtected", false},
        {"skipTaskbar", false},
        {"theme", "light"},
        {"backgroundThrottling", "disabled"},
        {"dragDropEnabled", true},
        {"zoomHotkeysEnabled", false},
        {"browserExtensionsEnabled", false},
        {"useHttpsScheme", false},
        {"incognito", false},
    };
}

// A bad table returns early, with assets still null. Otherwise the context keeps a pointer to the
// caller's table, so the table must outlive it.
AppContext build_app_context(const AssetTable& assets, std::string& err) {
    AppContext ctx;
    err = validate_assets(assets);
    if (!err.empty()) return ctx;
    err = parse_window_description(main_window_entry(), ctx.main_window);
    ctx.assets = &assets;
    ctx.icon_path = ":/icons/128x128.png";
    return ctx;
}

bool server_url_override_allowed(const std::string& url) {
    static const std::regex loopback(R"(^https?://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]{1,5})?$)",
                                     std::regex::icase);
    static const std::regex secure(R"(^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?$)");
    return std::regex_match(url, loopback) || std::regex_match(url, secure);
}

std::string default_server_url() {
    // A refused override is dropped silently, and the built-in host is used as if the variable
    // were unset.
    if (const char* v = std::getenv("ZORVCHAT_SERVER_URL"); v && server_url_override_allowed(v))
        return v;
    return std::string("https://") + ZC_DEFAULT_SERVER_HOST;
}

}  // namespace zc
