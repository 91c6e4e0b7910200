#pragma once
// What command bodies may ask of the running host. The real implementation lives in the
// shell (src/shell/host_shell.cpp); tests use a small fake. Every member is safe to call
// from any thread unless it says "GUI thread only".

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class QWebEnginePage;

namespace zc {

class SharedState;

struct AppPaths {
    // Per-user folders of the identifier com.zorvchat.native; empty when unresolvable.
    std::filesystem::path roaming_data;  // XDG data home (stands for roaming app data)
    std::filesystem::path local_data;    // XDG data home (stands for local app data)
    std::filesystem::path config;        // XDG config home: low-end preference
    std::filesystem::path downloads;     // XDG download folder
    std::filesystem::path temp;          // temporary folder
};

// A screen's place and size in device pixels, as the input layer counts them.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class HostContext {
public:
    virtual ~HostContext() = default;

    // Shared host state registry (SessionLock, PinnedWindows, ...).
    virtual SharedState& state() = 0;
    virtual const AppPaths& paths() const = 0;

    // Sends a host event (name, JSON payload) to every window. Delivery errors are ignored.
    virtual void emit_to_all(const std::string& event, const nlohmann::json& payload) = 0;

    // Ends the process in order: windows close, the web engine flushes local storage and
    // IndexedDB, then the event loop ends with exit_code. A hard exit follows after a
    // short grace period if the orderly path hangs. Never returns to a failed state.
    virtual void request_quit(int exit_code) = 0;

    // Runs fn on the GUI thread (queued; returns at once).
    virtual void post_to_gui(std::function<void()> fn) = 0;

    // GUI thread only: the web page of the window with this label, or null.
    virtual QWebEnginePage* page_of(const std::string& label) = 0;

    // GUI thread only: lets the window with this label use microphone and camera for
    // pages of origin (for example "zorvchat://app"). Requests of every other origin, and
    // of windows without a grant, are denied. Answers false when there is no such window.
    virtual bool grant_media(const std::string& label, const std::string& origin) = 0;

    // GUI thread only: the area of the desktop a screen capture shows, when known.
    virtual std::optional<ScreenArea> shared_screen() { return std::nullopt; }
};

}  // namespace zc
