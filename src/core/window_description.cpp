/*
 * Fills a WindowDescription from a JSON object by table. Each accepted key maps to a setter that
 * checks the value's JSON type and then either writes a field of d or, for keys kept only for
 * compatibility, stores nothing. The table is built first, then the members of the object are
 * looked up and applied one after another. The first unknown key or refused value ends the run
 * with a text naming that key; an empty text means success.
 */
#include "core/window_description.h"

#include <functional>
#include <map>

namespace zc {

// Keys missing from j leave their fields as they were, so the defaults come from whatever d held
// on entry.
std::string parse_window_description(const nlohmann::json& j, WindowDescription& d) {
    if (!j.is_object()) return "a window description must be an object";
    using J = nlohmann::json;
    using Setter = std::function<bool(const J&)>;
    // The setter refers to the field of d itself, so it outlives this helper's call but must not
    // outlive d. A wrong type stops before the comma expression, which assigns and then yields
    // true.
    auto str = [](std::string& out) -> Setter {
        return [&out](const J& v) { return v.is_string() && (out = v.get<std::string>(), true); };
    };
    // Integers count as numbers, so 800 and 800.5 are both taken; null is refused here, unlike in
    // opt.
    auto num = [](double& out) -> Setter {
        return [&out](const J& v) { return v.is_number() && (out = v.get<double>(), true); };
    };
    auto opt = [](std::optional<double>& out) -> Setter {
        return [&out](const J& v) {
            // Null is valid and unsets the field, which is different from storing zero.
            if (v.is_null()) return out.reset(), true;
            return v.is_number() && (out = v.get<double>(), true);
        };
    };
    auto flag = [](bool& out) -> Setter {
        return [&out](const J& v) { return v.is_boolean() && (out = v.get<bool>(), true); };
    };
    // Checks the type and drops the value, so such a key is not reported as unknown but still
    // fails when ill-typed.
    auto ignore_type = [](auto pred) -> Setter { return [pred](const J& v) { return pred(v); }; };
    auto is_str = [](const J& v) { return v.is_string(); };
    auto is_bool = [](const J& v) { return v.is_boolean(); };

    // Built anew on each call because the setters are bound to this call's d; a static table would
    // keep writing to the first caller's object.
    const std::map<std::string, Setter> keys = {
        {"label", str(d.label)},
        {"url", str(d.url)},
        {"title", str(d.title)},
        {"width", num(d.width)},
        {"height", num(d.height)},
        {"minWidth", opt(d.min_width)},
        {"minHeight", opt(d.min_height)},
        {"maxWidth", opt(d.max_width)},
        {"maxHeight", opt(d.max_height)},
        {"x", opt(d.x)},
        {"y", opt(d.y)},
        {"center", flag(d.center)},
        {"resizable", flag(d.resizable)},
        {"maximizable", flag(d.maximizable)},
        {"minimizable", flag(d.minimizable)},
        {"closable", flag(d.closable)},
        {"decorations", flag(d.decorations)},
        {"transparent", flag(d.transparent)},
        {"shadow", flag(d.shadow)},
        {"visible", flag(d.visible)},
        {"focus", flag(d.focus)},
        {"focusable", flag(d.focusable)},
        {"fullscreen", flag(d.fullscreen)},
        {"maximized", flag(d.maximized)},
        {"alwaysOnTop", flag(d.always_on_top)},
        {"alwaysOnBottom", flag(d.always_on_bottom)},
        {"skipTaskbar", flag(d.skip_taskbar)},
        {"contentProtected", flag(d.content_protected)},
        {"visibleOnAllWorkspaces", flag(d.visible_on_all_workspaces)},
        {"parent", str(d.parent)},
        {"theme",
         [&d](const J& v) {
             if (v.is_null()) return d.theme.clear(), true;
             if (!v.is_string()) return false;
             auto t = v.get<std::string>();
             if (t != "light" && t != "dark") return false;
             return d.theme = t, true;
         }},
        {"backgroundThrottling",
         [&d](const J& v) {
             // Null keeps the current value, whereas a null theme is cleared.
             if (v.is_null()) return true;
             if (!v.is_string()) return false;
             auto t = v.get<std::string>();
             if (t != "disabled" && t != "suspend" && t != "throttle") return false;
             // The comparison is evaluated first, then assigned: "suspend" and "throttle" both
             // store true, "disabled" stores false.
             return d.background_throttling = t != "disabled", true;
         }},
        // Accepted for compatibility with the configuration form; no effect here.
        {"dragDropEnabled", ignore_type(is_bool)},
        {"fileDropEnabled", ignore_type(is_bool)},
        {"acceptFirstMouse", ignore_type(is_bool)},
        {"incognito", ignore_type(is_bool)},
        {"zoomHotkeysEnabled", ignore_type(is_bool)},
        {"browserExtensionsEnabled", ignore_type(is_bool)},
        {"useHttpsScheme", ignore_type(is_bool)},
        {"devtools", ignore_type(is_bool)},
        {"hiddenTitle", ignore_type(is_bool)},
        {"create", ignore_type(is_bool)},
        {"titleBarStyle", ignore_type(is_str)},
        {"tabbingIdentifier", ignore_type(is_str)},
        {"userAgent", ignore_type(is_str)},
        {"trafficLightPosition", ignore_type([](const J& v) { return v.is_object(); })},
    };
    for (auto it = j.begin(); it != j.end(); ++it) {
        auto k = keys.find(it.key());
        if (k == keys.end()) return "unknown window setting `" + it.key() + "`";
        if (!k->second(it.value())) return "invalid value for window setting `" + it.key() + "`";
    }
    return {};
}

}  // namespace zc
