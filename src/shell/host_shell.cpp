#include "shell/host_shell.h"

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWindow>
#include <chrono>
#include <thread>

#include "core/app_paths.h"
#include "core/capability.h"
#include "core/opener_rules.h"
#include "core/pinned_windows.h"
#include "core/shared_state.h"
#include "shell/bridge.h"
#include "shell/host_window.h"
#include "shell/scheme_handler.h"

namespace zc {

namespace {

constexpr int hard_exit_grace_ms = 3000;

Json to_json(const QString& text) {
    auto j = Json::parse(text.toStdString(), nullptr, false);
    return j.is_discarded() ? Json() : j;
}

QString to_text(const Json& j) { return QString::fromStdString(j.dump()); }

Json point(QPoint p, qreal f) { return {{"x", qRound(p.x() * f)}, {"y", qRound(p.y() * f)}}; }
Json extent(QSize s, qreal f) {
    return {{"width", qRound(s.width() * f)}, {"height", qRound(s.height() * f)}};
}

Json monitor_json(const QScreen* s) {
    if (!s) return nullptr;
    const qreal f = s->devicePixelRatio();
    return {{"name", s->name().toStdString()},
            {"position", point(s->geometry().topLeft(), f)},
            {"size", extent(s->geometry().size(), f)},
            {"scaleFactor", f},
            {"workArea",
             {{"position", point(s->availableGeometry().topLeft(), f)},
              {"size", extent(s->availableGeometry().size(), f)}}}};
}

std::string str_or(const Json& j, const char* key, std::string fallback = {}) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                  : fallback;
}

bool valid_label(const std::string& label) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_/:-]+$"));
    return !label.empty() && re.match(QString::fromStdString(label)).hasMatch();
}

}  // namespace

HostShell::HostShell(const AppContext& context, SharedState& state, CommandTable& router)
    : context_(context), state_(state), router_(router), paths_(resolve_app_paths()) {}

HostShell::~HostShell() { close_everything(); }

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
    scheme_handler_ = new AssetSchemeHandler(*context_.assets, this);
    profile_->installUrlSchemeHandler(app_scheme, scheme_handler_);
}

HostWindow* HostShell::window(const QString& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.data();
}

HostWindow* HostShell::create_window(const WindowDescription& desc, QString& err) {
    const QString label = QString::fromStdString(desc.label);
    if (window(label)) {
        err = QStringLiteral("a window with the label `%1` already exists").arg(label);
        return nullptr;
    }
    const QUrl base(QString::fromLatin1(app_origin) + QLatin1Char('/'));
    QUrl url = QUrl(QString::fromStdString(desc.url));
    bool local = true;
    if (url.isRelative()) {
        url = base.resolved(url);
    } else if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) {
        local = false;
    } else if (!(url.scheme() == QLatin1String(app_scheme) && url.host() == QLatin1String("app"))) {
        err = QStringLiteral("unsupported window url");
        return nullptr;
    }
    auto* w = new HostWindow(*this, desc, local, profile_);
    windows_[label] = w;
    connect(w, &QObject::destroyed, this, [this, label] { window_destroyed(label); });
    connect(w, &HostWindow::focus_changed, this, [this, label](bool focused) {
        if (!pinned_) pinned_ = state_.get<PinnedWindows>();
        if (pinned_) on_window_focus_changed(*pinned_, *this, label.toStdString(), focused);
    });
    w->load_start_page(url);
    if (desc.visible) w->show_window();
    return w;
}

void HostShell::window_destroyed(const QString& label) {
    windows_.erase(label);
    if (!pinned_) pinned_ = state_.get<PinnedWindows>();
    if (pinned_) on_window_destroyed(*pinned_, label.toStdString());
    // The shell's own loop end: with every window gone there is nothing left to show.
    if (windows_.empty() && !quitting_) request_quit(0);
}

bool HostShell::create_tray() {
    const QIcon icon(QString::fromStdString(context_.icon_path));
    if (icon.isNull()) qFatal("zorvchat: the application icon is missing");
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qWarning("zorvchat: no notification area on this desktop; running without a tray icon");
        return false;
    }
    tray_menu_ = std::make_unique<QMenu>();
    QAction* show_action = tray_menu_->addAction(QStringLiteral("Open ZorvChat"));
    show_action->setObjectName(QStringLiteral("show"));
    QAction* quit_action = tray_menu_->addAction(QStringLiteral("Quit"));
    quit_action->setObjectName(QStringLiteral("quit"));
    connect(quit_action, &QAction::triggered, this, [this] { tray_quit(); });
    connect(show_action, &QAction::triggered, this, [this] {
        if (exists("main")) restore_and_focus(*this, "main");
    });
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setObjectName(QStringLiteral("zorvchat-tray"));
    tray_->setToolTip(QString::fromLatin1(product_name));
    tray_->setContextMenu(tray_menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Only a plain left click acts; the menu handles the right button.
        if (r == QSystemTrayIcon::Trigger && exists("main")) restore_and_focus(*this, "main");
    });
    tray_->show();
    return true;
}

void HostShell::start_failsafe(int delay_ms) {
    QTimer::singleShot(delay_ms, this, [this] { main_window_failsafe(*this); });
}

void HostShell::ask_quit(std::function<void(bool)> done) {
    post_to_gui([done = std::move(done)] {
        auto* box = new QMessageBox(
            QMessageBox::Warning, QStringLiteral("Quit ZorvChat"),
            QStringLiteral(
                "Quit ZorvChat? Any open DM, room, and pop-out windows will be closed."));
        QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
        QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box->setDefaultButton(quit);
        box->setEscapeButton(cancel);
        box->setObjectName(QStringLiteral("zc-quit-dialog"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        connect(box, &QMessageBox::finished, box,
                [box, quit, done] { done(box->clickedButton() == quit); });
        box->show();
        box->raise();
        box->activateWindow();
    });
}

void HostShell::tray_quit() {
    ask_quit([this](bool yes) {
        if (!yes) return;
        post_to_gui(
            [this] { emit_bus(QStringLiteral("quit-requested"), QStringLiteral("null"), {}); });
        // The main page normally quits at once; this ends a busy or broken one.
        std::thread([this] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            request_quit(0);
        }).detach();
    });
}

void HostShell::emit_bus(const QString& name, const QString& payload_json, const QString& source,
                         const QString* target) {
    for (auto& [label, w] : windows_) {
        if (!w || !w->bridge()) continue;
        if (target && label != *target) continue;
        emit w->bridge()->event(QStringLiteral("bus"), name, payload_json, source);
    }
}

void HostShell::emit_to_all(const std::string& event, const nlohmann::json& payload) {
    post_to_gui([this, name = QString::fromStdString(event), text = to_text(payload)] {
        emit_bus(name, text, {});
    });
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
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, w] : windows)
        if (w) delete w.data();
    if (tray_) tray_->hide();
    // Destroying the profile after its pages makes the engine flush local storage and
    // IndexedDB to disk.
    delete profile_;
    profile_ = nullptr;
}

QWebEnginePage* HostShell::page_of(const std::string& label) {
    HostWindow* w = window(QString::fromStdString(label));
    return w ? w->page() : nullptr;
}

bool HostShell::grant_media(const std::string& label, const std::string& origin) {
    HostWindow* w = window(QString::fromStdString(label));
    if (!w || !w->is_local()) return false;
    w->host_page()->media_origins.insert(QString::fromStdString(origin));
    return true;
}

bool HostShell::exists(const std::string& label) { return window(QString::fromStdString(label)); }

std::optional<bool> HostShell::is_visible(const std::string& label) {
    HostWindow* w = window(QString::fromStdString(label));
    if (!w) return std::nullopt;
    return w->isVisible();
}

bool HostShell::out_of_sight(const std::string& label) const {
    HostWindow* w = window(QString::fromStdString(label));
    return w && (!w->isVisible() || w->isMinimized());
}

void HostShell::unminimize(const std::string& label) {
    if (HostWindow* w = window(QString::fromStdString(label)); w && w->isMinimized())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
}

void HostShell::show(const std::string& label) {
    if (HostWindow* w = window(QString::fromStdString(label))) w->show();
}

void HostShell::focus(const std::string& label) {
    if (HostWindow* w = window(QString::fromStdString(label))) {
        w->raise();
        w->activateWindow();
    }
}

void HostShell::set_always_on_top(const std::string& label, bool on) {
    if (HostWindow* w = window(QString::fromStdString(label))) w->set_always_on_top(on);
}

void HostShell::hide_window(HostWindow& w) {
    // Without a tray icon nothing could bring a hidden main window back.
    if (w.label() == QLatin1String("main") && !has_tray())
        w.showMinimized();
    else
        w.hide();
}

void HostShell::handle_call(HostWindow& caller, int id, const QString& op,
                            const QString& args_json) {
    QPointer<BridgeObject> bridge = caller.bridge();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Resolver resolve = [this, bridge, id, answered](Outcome o) {
        if (answered->exchange(true)) return;
        post_to_gui([bridge, id, o = std::move(o)] {
            if (!bridge) return;
            emit bridge->reply(
                id, o.is_ok(),
                QString::fromStdString(o.is_ok() ? o.value_text() : Json(o.error()).dump()));
        });
    };
    const QUrl url = caller.page()->url();
    if (!caller.is_local() || url.scheme() != QLatin1String(app_scheme) ||
        url.host() != QLatin1String("app")) {
        resolve(Outcome::fail("host access is not allowed for this page"));
        return;
    }
    const std::string label = caller.label().toStdString();
    const std::string name = op.toStdString();
    const Json args = to_json(args_json);
    if (name == "invoke") {
        if (!may_call_host_command(label)) {
            resolve(Outcome::fail("host commands are not allowed for window `" + label + "`"));
            return;
        }
        const std::string command = str_or(args, "name");
        Json command_args =
            args.is_object() && args.contains("args") ? args["args"] : Json::object();
        if (!router_.dispatch(command, command_args, CallContext{label, this}, resolve))
            resolve(Outcome::fail(unknown_command_error(command)));
        return;
    }
    if (!may_call_shell_function(label, name)) {
        resolve(Outcome::fail(name + " is not allowed for window `" + label + "`"));
        return;
    }
    resolve(shell_function(caller, name, args));
}

Outcome HostShell::shell_function(HostWindow& caller, const std::string& op, const Json& args) {
    if (op == "app.name") return Outcome::ok(product_name);
    if (op == "app.version") return Outcome::ok(app_version);
    if (op == "app.identifier") return Outcome::ok(app_identifier);
    if (op == "app.shellVersion") return Outcome::ok(qVersion());
    if (op == "app.bundleType") return Outcome::ok("deb");
    if (op == "app.multiWindow") return Outcome::ok(true);
    if (op == "app.listen" || op == "app.unlisten" || op == "event.listen" ||
        op == "event.unlisten")
        return Outcome::ok(nullptr);
    if (op == "event.emit" || op == "event.emitTo") {
        const std::string event = str_or(args, "event");
        if (event.empty()) return Outcome::fail("an event needs a name");
        const QString payload =
            to_text(args.is_object() && args.contains("payload") ? args["payload"] : Json());
        if (op == "event.emit") {
            emit_bus(QString::fromStdString(event), payload, caller.label());
        } else {
            const QString target = QString::fromStdString(str_or(args, "target"));
            emit_bus(QString::fromStdString(event), payload, caller.label(), &target);
        }
        return Outcome::ok(nullptr);
    }
    if (op == "webview.create") return create_window_from_page(args);
    if (op == "window.list" || op == "webview.list") {
        Json labels = Json::array();
        for (auto& [label, w] : windows_)
            if (w) labels.push_back(label.toStdString());
        return Outcome::ok(labels);
    }
    if (op == "opener.openUrl") {
        const std::string url = str_or(args, "url");
        if (!opener_url_allowed(url)) return Outcome::fail("not allowed to open url " + url);
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
            return Outcome::fail("failed to open url");
        return Outcome::ok(nullptr);
    }
    if (op == "opener.revealItemInDir") {
        const QFileInfo file(QString::fromStdString(str_or(args, "path")));
        if (!file.isAbsolute() || !file.exists()) return Outcome::fail("no such file");
        const QString uri = QUrl::fromLocalFile(file.absoluteFilePath()).toString();
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{uri} << QString();
        const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        if (answer.type() != QDBusMessage::ReplyMessage &&
            !QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath())))
            return Outcome::fail("no file manager to show the file");
        return Outcome::ok(nullptr);
    }
    if (op == "window.availableMonitors") {
        Json list = Json::array();
        for (QScreen* s : QGuiApplication::screens()) list.push_back(monitor_json(s));
        return Outcome::ok(list);
    }
    if (op == "window.primaryMonitor")
        return Outcome::ok(monitor_json(QGuiApplication::primaryScreen()));
    if (op == "window.monitorFromPoint") {
        const double x = args.value("x", 0.0), y = args.value("y", 0.0);
        return Outcome::ok(monitor_json(QGuiApplication::screenAt(QPoint(int(x), int(y)))));
    }
    if (op == "window.cursorPosition") return Outcome::ok(point(QCursor::pos(), 1.0));
    return window_function(caller, op, args);
}

Outcome HostShell::create_window_from_page(const Json& args) {
    const std::string label = str_or(args, "label");
    if (!valid_label(label)) return Outcome::fail("invalid window label");
    WindowDescription desc;
    Json options = args.is_object() && args.contains("options") ? args["options"] : Json::object();
    if (!options.is_object()) return Outcome::fail("window options must be an object");
    options["label"] = label;
    if (auto err = parse_window_description(options, desc); !err.empty()) return Outcome::fail(err);
    QString err;
    if (!create_window(desc, err)) return Outcome::fail(err.toStdString());
    return Outcome::ok(nullptr);
}

Outcome HostShell::window_function(HostWindow& caller, const std::string& op, const Json& args) {
    const QString label =
        QString::fromStdString(str_or(args, "label", caller.label().toStdString()));
    HostWindow* w = window(label);
    if (!w) return Outcome::fail("window not found: " + label.toStdString());
    const WindowDescription& d = w->description();
    const qreal f = w->devicePixelRatioF();
    const bool on = args.is_object() && args.value("on", false);

    if (op == "window.state") {
        return Outcome::ok(Json{
            {"visible", w->isVisible()},
            {"focused", w->isActiveWindow()},
            {"minimized", w->isMinimized()},
            {"maximized", w->isMaximized()},
            {"fullscreen", w->isFullScreen()},
            {"decorated", d.decorations},
            {"resizable", d.resizable},
            {"enabled", w->isEnabled()},
            {"closable", d.closable},
            {"maximizable", d.maximizable},
            {"minimizable", d.minimizable},
            {"alwaysOnTop", w->always_on_top()},
            {"title", w->windowTitle().toStdString()},
            {"theme", w->theme.isEmpty() ? Json() : Json(w->theme.toStdString())},
            {"scaleFactor", f},
            {"outerPosition", point(w->frameGeometry().topLeft(), f)},
            {"innerPosition", point(w->geometry().topLeft(), f)},
            {"outerSize", extent(w->frameGeometry().size(), f)},
            {"innerSize", extent(w->size(), f)},
        });
    }
    if (op == "window.currentMonitor") return Outcome::ok(monitor_json(w->screen()));
    if (op == "webview.position") return Outcome::ok(point(w->geometry().topLeft(), f));
    if (op == "webview.size") return Outcome::ok(extent(w->size(), f));
    if (op == "webview.toggleDevtools") return Outcome::ok(nullptr);
    if (op == "window.show")
        w->show();
    else if (op == "window.hide")
        hide_window(*w);
    else if (op == "window.close")
        w->close();
    else if (op == "window.destroy")
        w->destroy_window();
    else if (op == "window.minimize") {
        if (d.minimizable) w->showMinimized();
    } else if (op == "window.unminimize")
        unminimize(label.toStdString());
    else if (op == "window.maximize") {
        if (d.maximizable && d.resizable) w->showMaximized();
    } else if (op == "window.unmaximize") {
        if (w->isMaximized()) w->showNormal();
    } else if (op == "window.toggleMaximize") {
        if (w->isMaximized())
            w->showNormal();
        else if (d.maximizable && d.resizable)
            w->showMaximized();
    } else if (op == "window.center")
        w->center_on_screen();
    else if (op == "window.setFocus")
        focus(label.toStdString());
    else if (op == "window.setAlwaysOnTop")
        w->set_always_on_top(on);
    else if (op == "window.setFullscreen") {
        if (on)
            w->showFullScreen();
        else if (w->isFullScreen())
            w->showNormal();
    } else if (op == "window.setTitle")
        w->setWindowTitle(QString::fromStdString(str_or(args, "title")));
    else if (op == "window.setTheme") {
        const std::string t = str_or(args, "theme");
        if (!t.empty() && t != "light" && t != "dark") return Outcome::fail("unknown theme");
        w->theme = QString::fromStdString(t);
    } else if (op == "window.setPosition") {
        const double x = args.value("x", 0.0), y = args.value("y", 0.0);
        w->move(qRound(x / f), qRound(y / f));
    } else if (op == "window.setSize") {
        if (!args.contains("width") || !args["width"].is_number() || !args.contains("height") ||
            !args["height"].is_number())
            return Outcome::fail("a size needs a width and a height");
        const qreal scale = args.value("physical", false) ? f : 1.0;
        QSize size(qRound(args["width"].get<double>() / scale),
                   qRound(args["height"].get<double>() / scale));
        size = size.expandedTo(QSize(int(d.min_width.value_or(1)), int(d.min_height.value_or(1))));
        if (d.resizable)
            w->resize(size);
        else
            w->setFixedSize(size);  // keeps the window manager from offering a resize
    } else if (op == "window.startDragging") {
        if (!w->windowHandle() || !w->windowHandle()->startSystemMove())
            return Outcome::fail("the window cannot be dragged now");
    } else if (op == "window.startResizeDragging") {
        if (!d.resizable) return Outcome::fail("the window is not resizable");
        static const std::map<std::string, Qt::Edges> edges = {
            {"North", Qt::TopEdge},
            {"South", Qt::BottomEdge},
            {"East", Qt::RightEdge},
            {"West", Qt::LeftEdge},
            {"NorthEast", Qt::TopEdge | Qt::RightEdge},
            {"NorthWest", Qt::TopEdge | Qt::LeftEdge},
            {"SouthEast", Qt::BottomEdge | Qt::RightEdge},
            {"SouthWest", Qt::BottomEdge | Qt::LeftEdge},
        };
        auto it = edges.find(str_or(args, "direction"));
        if (it == edges.end()) return Outcome::fail("unknown resize direction");
        if (!w->windowHandle() || !w->windowHandle()->startSystemResize(it->second))
            return Outcome::fail("the window cannot be resized now");
    } else if (op == "window.requestUserAttention") {
        if (!args.value("type", Json()).is_null()) QApplication::alert(w, 0);
    } else if (op == "window.listenClose") {
        if (w != &caller) return Outcome::fail("only the current window");
        w->set_close_listened(on);
    } else {
        return Outcome::fail("unknown shell function " + op);
    }
    return Outcome::ok(nullptr);
}

}  // namespace zc
