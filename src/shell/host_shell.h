#pragma once
// The running host: the web-engine profile of this process, its windows, the event bus,
// the tray and quitting, and the door through which pages call the command table.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "core/app_config.h"
#include "core/command_table.h"
#include "core/host_context.h"
#include "core/instance_slot.h"
#include "shell/desktop_notifications.h"
#include "shell/event_bus.h"
#include "shell/tray.h"
#include "shell/window_registry.h"

class QWebEngineProfile;

namespace zc {

class HostWindow;
class AssetSchemeHandler;
class PinnedWindows;

class HostShell : public QObject, public HostContext {
    Q_OBJECT
public:
    // Registers the shell's own functions in table.
    HostShell(const AppContext& context, SharedState& state, CommandTable& table);
    ~HostShell() override;

    // Creates the web-engine profile this process uses for every window.
    void create_profile(const ProfilePlan& plan);
    // Creates a window; answers null and sets err on failure.
    HostWindow* create_window(const WindowDescription& desc, QString& err);
    // Builds the tray; answers false (with a warning) when the desktop has no tray area.
    bool create_tray();
    void start_failsafe(int delay_ms);
    bool has_tray() const { return tray_.available(); }

    // One call of a page (GUI thread).
    void handle_call(HostWindow& caller, int id, const QString& op, const QString& args_json);

    // Shows the quit dialog from any thread; done(true) when the user chose "Quit".
    void ask_quit(std::function<void(bool)> done);
    void tray_quit();
    // A page's hide: without a tray nothing could bring a hidden main window back, so it
    // is minimized instead.
    void hide_window(HostWindow& w);

    WindowRegistry& windows() { return windows_; }
    EventBus& bus() { return bus_; }
    HostWindow* window(const QString& label) const { return windows_.window(label); }
    QWebEngineProfile* profile() const { return profile_; }

    // HostContext
    SharedState& state() override { return state_; }
    const AppPaths& paths() const override { return paths_; }
    void emit_to_all(const std::string& event, const nlohmann::json& payload) override;
    void request_quit(int exit_code) override;
    void post_to_gui(std::function<void()> fn) override;
    QWebEnginePage* page_of(const std::string& label) override;
    bool grant_media(const std::string& label, const std::string& origin) override;
    std::optional<ScreenArea> shared_screen() override;

    // The user's own clicks in our windows, for the remote-control consent.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Exit code the event loop ended with (for the process's return).
    int exit_code() const { return exit_code_.load(); }

private:
    void window_destroyed(const QString& label);
    // A window whose page closed or reloaded: its remote-control session ends with it.
    void end_remote_input(const QString& label);
    PinnedWindows* pinned();
    void close_everything();

    const AppContext& context_;
    SharedState& state_;
    CommandTable& table_;
    AppPaths paths_;
    QWebEngineProfile* profile_ = nullptr;
    AssetSchemeHandler* scheme_handler_ = nullptr;
    WindowRegistry windows_;
    EventBus bus_;
    Tray tray_;
    DesktopNotifications notifications_;
    std::atomic<bool> quitting_{false};
    std::atomic<int> exit_code_{0};
};

}  // namespace zc
