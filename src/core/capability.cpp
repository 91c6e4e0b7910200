#include "core/capability.h"

#include <algorithm>

namespace zc {

bool glob_match(std::string_view p, std::string_view t) {
    // Iterative match with one backtrack point per "*", linear enough for labels.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

const std::vector<std::string_view>& capability_label_patterns() {
    static const std::vector<std::string_view> patterns = {
        "main",          "authnotice-*", "extlink-*",     "addfriend-*",   "auditlogs-*",
        "avsettings-*",  "cam-*",        "connections-*", "dm-*",          "dmcall-*",
        "editprofile-*", "gift-*",       "karaoke-*",     "leaderboard-*", "members-*",
        "music-*",       "ntt-*",        "profile-*",     "room-*",        "roominvite-*",
        "rooms-*",       "screen-*",     "services-*",    "settings-*",    "subscriptions-*",
        "trivia-*",      "viewers-*",    "wallet-*",      "whatsnew-*",    "toast-*",
    };
    return patterns;
}

bool label_has_capability(std::string_view label) {
    const auto& ps = capability_label_patterns();
    return std::any_of(ps.begin(), ps.end(),
                       [&](std::string_view p) { return glob_match(p, label); });
}

bool shell_function_granted(std::string_view fn) {
    static const std::vector<std::string_view> granted = {
        // application
        "app.name",
        "app.version",
        "app.identifier",
        "app.shellVersion",
        "app.bundleType",
        "app.multiWindow",
        "app.listen",
        "app.unlisten",
        // event bus
        "event.emit",
        "event.emitTo",
        "event.listen",
        "event.unlisten",
        // web view
        "webview.create",
        "webview.list",
        "webview.position",
        "webview.size",
        "webview.toggleDevtools",
        // window
        "window.list",
        "window.state",
        "window.availableMonitors",
        "window.currentMonitor",
        "window.primaryMonitor",
        "window.monitorFromPoint",
        "window.cursorPosition",
        "window.show",
        "window.hide",
        "window.close",
        "window.destroy",
        "window.minimize",
        "window.unminimize",
        "window.maximize",
        "window.unmaximize",
        "window.toggleMaximize",
        "window.center",
        "window.setFocus",
        "window.setPosition",
        "window.setSize",
        "window.setAlwaysOnTop",
        "window.setFullscreen",
        "window.setTheme",
        "window.setTitle",
        "window.startDragging",
        "window.startResizeDragging",
        "window.requestUserAttention",
        "window.listenClose",
        // opener
        "opener.openUrl",
        "opener.revealItemInDir",
    };
    return std::find(granted.begin(), granted.end(), fn) != granted.end();
}

bool may_call_shell_function(std::string_view label, std::string_view fn) {
    return label_has_capability(label) && shell_function_granted(fn);
}

bool may_call_host_command(std::string_view label) { return label_has_capability(label); }

}  // namespace zc
