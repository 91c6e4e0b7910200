#include "shell/host_shell.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEngineNotification>
#include <QWebEngineProfile>
#include <chrono>
#include <thread>

#include "core/app_paths.h"
#include "core/bridge_dispatch.h"
#include "core/origin.h"
#include "core/pinned_windows.h"
#include "core/remote_input_gate.h"
#include "core/shared_state.h"
#include "shell/bridge.h"
#include "shell/downloads.h"
#include "shell/host_window.h"
#include "shell/quit_dialog.h"
#include "shell/scheme_handler.h"
#include "shell/shell_functions.h"

namespace zc {

namespace {

constexpr int hard_exit_grace_ms = 3000;

// Answers reach the page on the GUI thread, through the window's bridge while it lives.
class BridgeReplies final : public ReplyTransport {
public:
    BridgeReplies(HostShell& shell, BridgeObject* bridge) : shell_(shell), bridge_(bridge) {}
    void reply(int id, bool ok, const std::string& json) override {
        shell_.post_to_gui([bridge = bridge_, id, ok, text = QString::fromStdString(json)] {
            if (bridge) emit bridge->reply(id, ok, text);
        });
    }

private:
    HostShell& shell_;
    QPointer<BridgeObject> bridge_;
};

}  // namespace

HostShell::HostShell(const AppContext& context, SharedState& state, CommandTable& table)
    : context_(context),
      state_(state),
      table_(table),
      paths_(resolve_app_paths()),
      windows_(*this),
      bus_(windows_),
      tray_(this),
      notifications_([this](const QString& title, const QString& message) {
          return tray_.show_message(title, message);
      }) {
    windows_.on_destroyed = [this](const QString& label) { window_destroyed(label); };
    windows_.on_focus_changed = [this](const QString& label, bool focused) {
        if (PinnedWindows* p = pinned())
            on_window_focus_changed(*p, windows_, label.toStdString(), focused);
    };
    register_shell_functions(table_, *this);
    // Without an application object (tests of the table alone) there are no windows to click.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

HostShell::~HostShell() { close_everything(); }

PinnedWindows* HostShell::pinned() { return state_.get<PinnedWindows>(); }

void HostShell::create_profile(const ProfilePlan& plan) {
    if (plan.in_memory) {
        profile_ = new QWebEngineProfile(this);  // off the record
    } else {
        profile_ = new QWebEngineProfile(QStringLiteral("zorvchat"), this);
        const QString folder = QString::fromStdString(plan.folder.string());
        QDir().mkpath(folder);
        profile_->setPersistentStoragePath(folder);
        profile_->setCachePath(folder + QStringLiteral("/cache"));
    }
    profile_->setNotificationPresenter([this](std::unique_ptr<QWebEngineNotification> n) {
        notifications_.present(std::move(n));
    });
    install_download_handler(profile_, windows_, bus_);
    scheme_handler_ = new AssetSchemeHandler(*context_.assets, this);
    profile_->installUrlSchemeHandler(app_scheme, scheme_handler_);
}

HostWindow* HostShell::create_window(const WindowDescription& desc, QString& err) {
    HostWindow* w = windows_.create(desc, profile_, err);
    if (w)
        connect(w->page(), &QWebEnginePage::loadStarted, this,
                [this, label = w->label()] { end_remote_input(label); });
    return w;
}

void HostShell::end_remote_input(const QString& label) {
    if (auto* gate = state_.get<RemoteInputGate>()) gate->end(label.toStdString());
}

bool HostShell::eventFilter(QObject* watched, QEvent* event) {
    // Only what the windowing system delivers counts: a page cannot make these events.
    bool gesture = false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            gesture = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // The keys that press a focused button.
            const int key = static_cast<QKeyEvent*>(event)->key();
            gesture = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
            break;
        }
        default:
            break;
    }
    if (gesture && watched->isWidgetType()) {
        auto* w = qobject_cast<HostWindow*>(static_cast<QWidget*>(watched)->window());
        auto* gate = state_.get<RemoteInputGate>();
        if (w && w->is_local() && gate) gate->note_gesture(w->label().toStdString());
    }
    return QObject::eventFilter(watched, event);
}

void HostShell::window_destroyed(const QString& label) {
    end_remote_input(label);
    if (PinnedWindows* p = pinned()) on_window_destroyed(*p, label.toStdString());
    // The shell's own loop end: with every window gone there is nothing left to show.
    if (windows_.empty() && !quitting_) request_quit(0);
}

bool HostShell::create_tray() {
    const QIcon icon(QString::fromStdString(context_.icon_path));
    if (icon.isNull()) qFatal("zorvchat: the application icon is missing");
    auto show_main = [this] {
        if (windows_.exists("main")) restore_and_focus(windows_, "main");
    };
    return tray_.create(icon, show_main, [this] { tray_quit(); });
}

void HostShell::start_failsafe(int delay_ms) {
    QTimer::singleShot(delay_ms, this, [this] { main_window_failsafe(windows_); });
}

void HostShell::ask_quit(std::function<void(bool)> done) {
    post_to_gui([done = std::move(done)]() mutable { show_quit_dialog(std::move(done)); });
}

void HostShell::tray_quit() {
    ask_quit([this](bool yes) {
        if (!yes) return;
        post_to_gui([this] {
            bus_.emit_event(QStringLiteral("quit-requested"), QStringLiteral("null"), {});
        });
        // The main page normally quits at once; this ends a busy or broken one.
        std::thread([this] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            request_quit(0);
        }).detach();
    });
}

void HostShell::hide_window(HostWindow& w) {
    if (w.label() == QLatin1String("main") && !has_tray())
        w.showMinimized();
    else
        w.hide();
}

void HostShell::emit_to_all(const std::string& event, const nlohmann::json& payload) {
    post_to_gui(
        [this, name = QString::fromStdString(event),
         text = QString::fromStdString(payload.dump())] { bus_.emit_event(name, text, {}); });
}

void HostShell::post_to_gui(std::function<void()> fn) {
    // A task may finish while the host is shutting down: run nothing once the shell is gone.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QPointer<HostShell> self(this);
    QMetaObject::invokeMethod(
        app,
        [self, fn = std::move(fn)] {
            if (self) fn();
        },
        Qt::QueuedConnection);
}

void HostShell::request_quit(int exit_code) {
    if (quitting_.exchange(true)) return;
    exit_code_ = exit_code;
    // If the orderly path hangs (a stuck renderer), end the process anyway.
    std::thread([exit_code] {
        std::this_thread::sleep_for(std::chrono::milliseconds(hard_exit_grace_ms));
        _exit(exit_code);
    }).detach();
    post_to_gui([this, exit_code] {
        close_everything();
        // Give the engine a moment to finish the storage writes of the closed profile.
        QTimer::singleShot(150, qApp, [exit_code] { QCoreApplication::exit(exit_code); });
    });
}

void HostShell::close_everything() {
    if (auto* gate = state_.get<RemoteInputGate>()) gate->end_any();
    windows_.destroy_all();
    tray_.hide();
    // Destroying the profile after its pages makes the engine flush local storage and
    // IndexedDB to disk.
    delete profile_;
    profile_ = nullptr;
}

QWebEnginePage* HostShell::page_of(const std::string& label) {
    HostWindow* w = windows_.window(label);
    return w ? w->page() : nullptr;
}

bool HostShell::grant_media(const std::string& label, const std::string& origin) {
    HostWindow* w = windows_.window(label);
    if (!w || !w->is_local()) return false;
    w->host_page()->media_origins.insert(QString::fromStdString(origin));
    return true;
}

std::optional<ScreenArea> HostShell::shared_screen() {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    // A screen capture on X11 shows the whole desktop, every monitor at its place. Qt counts in
    // device-independent pixels; the input layer in the screen's own.
    const QRect g = s->virtualGeometry();
    const qreal f = s->devicePixelRatio();
    return ScreenArea{qRound(g.x() * f), qRound(g.y() * f), qRound(g.width() * f),
                      qRound(g.height() * f)};
}

void HostShell::handle_call(HostWindow& caller, int id, const QString& op,
                            const QString& args_json) {
    BridgeCaller who{caller.label().toStdString(),
                     caller.page()->url().toString(QUrl::FullyEncoded).toStdString(),
                     caller.is_local(), this};
    dispatch_bridge_call(table_, who, id, op.toStdString(), args_json.toStdString(),
                         std::make_shared<BridgeReplies>(*this, caller.bridge()));
}

}  // namespace zc
