#pragma once
// A window description in the shell's window-configuration form (camelCase keys), as the
// configuration's "main" entry and pages' window requests give it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zc {

struct WindowDescription {
    std::string label = "main";
    std::string url = "index.html";  // app page path, or an http(s) address for remote windows
    std::string title = "ZorvChat";
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height, x, y;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, transparent = false, shadow = true;
    bool visible = true, focus = true, focusable = true;
    bool fullscreen = false, maximized = false, always_on_top = false, always_on_bottom = false;
    bool skip_taskbar = false, content_protected = false, visible_on_all_workspaces = false;
    bool background_throttling = true;
    std::string theme;  // "", "light" or "dark"
    std::string parent;
};

// Reads a description; unknown keys or ill-typed values answer an error text naming the
// key, and d is then left partly filled.
std::string parse_window_description(const nlohmann::json& j, WindowDescription& d);

}  // namespace zc
