#pragma once
// The running host: windows by label, the web-engine profile of this process, the
// calls pages make through the bridge, the event bus, the tray and quitting.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "core/app_config.h"
#include "core/command_table.h"
#include "core/host_context.h"
#include "core/instance_slot.h"
#include "core/window_ops.h"

class QSystemTrayIcon;
class QMenu;
class QWebEngineProfile;

namespace zc {

class HostWindow;
class AssetSchemeHandler;
class PinnedWindows;

class HostShell : public QObject, public HostContext, public WindowOps {
    Q_OBJECT
public:
    HostShell(const AppContext& context, SharedState& state, CommandTable& router);
    ~HostShell() override;

    // Creates the web-engine profile this process uses for every window.
    void create_profile(const ProfilePlan& plan);
    // Creates a window; answers null and sets err on failure.
    HostWindow* create_window(const WindowDescription& desc, QString& err);
    // Builds the tray; answers false (with a warning) when the desktop has no tray area.
    bool create_tray();
    void start_failsafe(int delay_ms);
    bool has_tray() const { return tray_ != nullptr; }

    // One call of a page (GUI thread).
    void handle_call(HostWindow& caller, int id, const QString& op, const QString& args_json);

    // Sends an event on the bus: to every local window, or to target only.
    void emit_bus(const QString& name, const QString& payload_json, const QString& source,
                  const QString* target = nullptr);

    // Shows the quit dialog; done(true) when the user chose "Quit".
    void ask_quit(std::function<void(bool)> done);
    void tray_quit();

    HostWindow* window(const QString& label) const;
    QWebEngineProfile* profile() const { return profile_; }

    // HostContext
    SharedState& state() override { return state_; }
    const AppPaths& paths() const override { return paths_; }
    void emit_to_all(const std::string& event, const nlohmann::json& payload) override;
    void request_quit(int exit_code) override;
    void post_to_gui(std::function<void()> fn) override;
    QWebEnginePage* page_of(const std::string& label) override;
    bool grant_media(const std::string& label, const std::string& origin) override;

    // WindowOps
    bool exists(const std::string& label) override;
    std::optional<bool> is_visible(const std::string& label) override;
    // True when the window exists but is hidden or minimized.
    bool out_of_sight(const std::string& label) const;
    void unminimize(const std::string& label) override;
    void show(const std::string& label) override;
    void focus(const std::string& label) override;
    void set_always_on_top(const std::string& label, bool on) override;

    // Exit code the event loop ended with (for the process's return).
    int exit_code() const { return exit_code_.load(); }

private:
    Outcome shell_function(HostWindow& caller, const std::string& op, const Json& args);
    Outcome window_function(HostWindow& caller, const std::string& op, const Json& args);
    Outcome create_window_from_page(const Json& args);
    void hide_window(HostWindow& w);
    void window_destroyed(const QString& label);
    void close_everything();

    const AppContext& context_;
    SharedState& state_;
    CommandTable& router_;
    AppPaths paths_;
    QWebEngineProfile* profile_ = nullptr;
    AssetSchemeHandler* scheme_handler_ = nullptr;
    std::map<QString, QPointer<HostWindow>> windows_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> tray_menu_;
    PinnedWindows* pinned_ = nullptr;
    std::atomic<bool> quitting_{false};
    std::atomic<int> exit_code_{0};
};

}  // namespace zc
