/*
 * Binds the names that pages call to Qt window, screen, D-Bus and desktop operations. Each entry
 * is a function stored in the command table that takes JSON arguments and the caller's context and
 * answers an Outcome, either a JSON value or an error text. The register_ functions add their
 * groups through one Registrar, whose window helpers turn a label into a HostWindow before the
 * body runs. Window and monitor geometry is answered in device pixels, which is Qt's own unit
 * times the scale factor, and window.setPosition divides by that factor again.
 */
#include "shell/shell_functions.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <map>

#include "core/app_config.h"
#include "core/app_paths.h"
#include "core/command_table.h"
#include "core/opener_rules.h"
#include "shell/host_shell.h"
#include "shell/host_window.h"

namespace zc {

namespace {

// Scales both coordinates by f and rounds to whole pixels: (101, 50) at 1.5 gives 151.5 and 75, so
// x is 152 and y is 75. A factor of 1.0 passes the point through unchanged.
Json point(QPoint p, qreal f) { return {{"x", qRound(p.x() * f)}, {"y", qRound(p.y() * f)}}; }
Json extent(QSize s, qreal f) {
    return {{"width", qRound(s.width() * f)}, {"height", qRound(s.height() * f)}};
}

// Describes a screen, or answers JSON null when there is none, as screenAt() reports for a point
// outside all screens. Each screen is scaled by its own factor: a left edge at 1280 on a screen
// with factor 1.5 is answered as 1920.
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

// Falls back both when the key is absent and when its value is not a string, so callers get a
// string whatever JSON the page sent.
std::string str_or(const Json& j, const char* key, std::string fallback = {}) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                  : fallback;
}

bool valid_label(const std::string& label) {
    // Built on the first call and kept, so later calls do not compile the expression again.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_/:-]+$"));
    return !label.empty() && re.match(QString::fromStdString(label)).hasMatch();
}

// A window function acts on the window named by "label" (the caller's own when absent).
using WindowBody = std::function<Outcome(HostWindow& w, const Json& args, const CallContext&)>;

// Short-lived helper that wraps function bodies for the table. It lives only while
// register_shell_functions() runs, so the functions it stores must not capture the Registrar
// itself; they hold the HostShell by reference instead, and that shell must outlive them.
class Registrar {
public:
    Registrar(CommandTable& table, HostShell& shell) : table_(table), shell_(shell) {}

    void add(const char* name, SyncBody body) { table_.add_shell(name, {}, std::move(body)); }

    // Wraps body so that the window is looked up anew on every call. A window destroyed between
    // two calls therefore gives an error instead of a stale pointer, and a body can rely on a
    // window that existed when it started.
    void window(const char* name, WindowBody body) {
        table_.add_shell(
            name, {},
            [&shell = shell_, body = std::move(body)](const Args& a, const CallContext& call) {
                const Json& args = a.raw();
                // A label that is present but not a string also falls back to the caller's window,
                // while an empty string is looked up as it stands.
                const std::string label = str_or(args, "label", call.window_label);
                HostWindow* w = shell.window(QString::fromStdString(label));
                if (!w) return Outcome::fail("window not found: " + label);
                return body(*w, args, call);
            });
    }

    // A window function that answers null.
    void window_do(const char* name, std::function<void(HostWindow&, const Json&)> act) {
        window(name, [act = std::move(act)](HostWindow& w, const Json& args, const CallContext&) {
            act(w, args);
            return Outcome::ok(nullptr);
        });
    }

private:
    CommandTable& table_;
    HostShell& shell_;
};

void register_app_and_bus(Registrar& r, HostShell& shell) {
    r.add("app.name", [](const Args&, const CallContext&) { return Outcome::ok(product_name); });
    r.add("app.version", [](const Args&, const CallContext&) { return Outcome::ok(app_version); });
    r.add("app.identifier",
          [](const Args&, const CallContext&) { return Outcome::ok(app_identifier); });
    r.add("app.shellVersion",
          [](const Args&, const CallContext&) { return Outcome::ok(qVersion()); });
    r.add("app.bundleType", [](const Args&, const CallContext&) { return Outcome::ok("deb"); });
    r.add("app.multiWindow", [](const Args&, const CallContext&) { return Outcome::ok(true); });
    // Listening happens in the page; the host delivers every event to every window.
    for (const char* name : {"app.listen", "app.unlisten", "event.listen", "event.unlisten"})
        r.add(name, [](const Args&, const CallContext&) { return Outcome::ok(nullptr); });
    // One body serves both names, with to_one captured by value for each. emitTo hands the bus a
    // pointer to the target and emit hands it null; an emitTo without a target still passes a
    // non-null pointer, to an empty string. The pointer refers to a local and is valid only during
    // the call.
    for (const bool to_one : {false, true}) {
        r.add(to_one ? "event.emitTo" : "event.emit",
              [&shell, to_one](const Args& a, const CallContext& call) {
                  const Json& args = a.raw();
                  const std::string event = str_or(args, "event");
                  if (event.empty()) return Outcome::fail("an event needs a name");
                  // The payload travels as JSON text. An absent one becomes the text null, so the
                  // bus is handed valid JSON in either case.
                  const QString payload = QString::fromStdString(
                      (args.contains("payload") ? args["payload"] : Json()).dump());
                  const QString source = QString::fromStdString(call.window_label);
                  const QString target = QString::fromStdString(str_or(args, "target"));
                  shell.bus().emit_event(QString::fromStdString(event), payload, source,
                                         to_one ? &target : nullptr);
                  return Outcome::ok(nullptr);
              });
    }
}

void register_webview_and_opener(Registrar& r, HostShell& shell) {
    r.add("webview.create", [&shell](const Args& a, const CallContext&) {
        const Json& args = a.raw();
        const std::string label = str_or(args, "label");
        if (!valid_label(label)) return Outcome::fail("invalid window label");
        WindowDescription desc;
        // This is a copy because the arguments are const and the label is written into it below.
        Json options = args.contains("options") ? args["options"] : Json::object();
        if (!options.is_object()) return Outcome::fail("window options must be an object");
        // Overwrites a label inside the options, so the name that passed valid_label() is the one
        // the window gets. With label "a" and options.label "b", the window is created as "a".
        options["label"] = label;
        if (auto err = parse_window_description(options, desc); !err.empty())
            return Outcome::fail(err);
        QString err;
        if (!shell.create_window(desc, err)) return Outcome::fail(err.toStdString());
        return Outcome::ok(nullptr);
    });
    for (const char* name : {"window.list", "webview.list"}) {
        r.add(name, [&shell](const Args&, const CallContext&) {
            Json labels = Json::array();
            // Both names answer the same labels, since a window here holds one page and shares its
            // label with it.
            for (HostWindow* w : shell.windows().all()) labels.push_back(w->label().toStdString());
            return Outcome::ok(labels);
        });
    }
    r.add("opener.openUrl", [](const Args& a, const CallContext&) {
        const std::string url = str_or(a.raw(), "url");
        if (!opener_url_allowed(url)) return Outcome::fail("not allowed to open url " + url);
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
            return Outcome::fail("failed to open url");
        return Outcome::ok(nullptr);
    });
    r.add("opener.revealItemInDir", [](const Args& a, const CallContext&) {
        // A relative path is refused because it would be resolved against the host's working
        // directory, which the page does not know. A missing path argument becomes an empty one
        // and fails the same check.
        const QFileInfo file(QString::fromStdString(str_or(a.raw(), "path")));
        if (!file.isAbsolute() || !file.exists()) return Outcome::fail("no such file");
        const QString uri = QUrl::fromLocalFile(file.absoluteFilePath()).toString();
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{uri} << QString();
        // Blocks the calling thread for up to 2000 ms. If the file manager answers with an error
        // or not in time, the folder that holds the file is opened instead, without selecting the
        // file; the page sees an error only when that fails too.
        const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        if (answer.type() != QDBusMessage::ReplyMessage &&
            !QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath())))
            return Outcome::fail("no file manager to show the file");
        return Outcome::ok(nullptr);
    });
}

void register_monitors(Registrar& r) {
    r.add("window.availableMonitors", [](const Args&, const CallContext&) {
        Json list = Json::array();
        for (QScreen* s : QGuiApplication::screens()) list.push_back(monitor_json(s));
        return Outcome::ok(list);
    });
    r.add("window.primaryMonitor", [](const Args&, const CallContext&) {
        // With no screen connected primaryScreen() is null, and the page gets null rather than an
        // error.
        return Outcome::ok(monitor_json(QGuiApplication::primaryScreen()));
    });
    r.add("window.monitorFromPoint", [](const Args& a, const CallContext&) {
        const double x = a.raw().value("x", 0.0), y = a.raw().value("y", 0.0);
        return Outcome::ok(monitor_json(QGuiApplication::screenAt(QPoint(int(x), int(y)))));
    });
    r.add("window.cursorPosition",
          [](const Args&, const CallContext&) { return Outcome::ok(point(QCursor::pos(), 1.0)); });
}

void register_window_state(Registrar& r) {
    r.window("window.state", [](HostWindow& w, const Json&, const CallContext&) {
        // Decorated, resizable, closable, maximizable and minimizable come from the description
        // the window was made with; the other values are read from the live window. The outer
        // values include the frame and the inner ones do not.
        const WindowDescription& d = w.description();
        const qreal f = w.devicePixelRatioF();
        return Outcome::ok(Json{
            {"visible", w.isVisible()},
            {"focused", w.isActiveWindow()},
            {"minimized", w.isMinimized()},
            {"maximized", w.isMaximized()},
            {"fullscreen", w.isFullScreen()},
            {"decorated", d.decorations},
            {"resizable", d.resizable},
            {"enabled", w.isEnabled()},
            {"closable", d.closable},
            {"maximizable", d.maximizable},
            {"minimizable", d.minimizable},
            {"alwaysOnTop", w.always_on_top()},
            {"title", w.windowTitle().toStdString()},
            {"theme", w.theme.isEmpty() ? Json() : Json(w.theme.toStdString())},
            {"scaleFactor", f},
            {"outerPosition", point(w.frameGeometry().topLeft(), f)},
            {"innerPosition", point(w.geometry().topLeft(), f)},
            {"outerSize", extent(w.frameGeometry().size(), f)},
            {"innerSize", extent(w.size(), f)},
        });
    });
    r.window("window.currentMonitor", [](HostWindow& w, const Json&, const CallContext&) {
        return Outcome::ok(monitor_json(w.screen()));
    });
    r.window("webview.position", [](HostWindow& w, const Json&, const CallContext&) {
        // The page fills the window's inner area, so this equals innerPosition in window.state,
        // and webview.size equals innerSize.
        return Outcome::ok(point(w.geometry().topLeft(), w.devicePixelRatioF()));
    });
    r.window("webview.size", [](HostWindow& w, const Json&, const CallContext&) {
        return Outcome::ok(extent(w.size(), w.devicePixelRatioF()));
    });
    r.window_do("webview.toggleDevtools", [](HostWindow&, const Json&) {});
}

// An absent "on" counts as off, and so do arguments that are not an object.
bool on_arg(const Json& args) { return args.is_object() && args.value("on", false); }

void register_window_actions(Registrar& r, HostShell& shell) {
    r.window_do("window.show", [](HostWindow& w, const Json&) { w.show(); });
    r.window_do("window.hide", [&shell](HostWindow& w, const Json&) { shell.hide_window(w); });
    // close() sends a close event, which the window may refuse; window.destroy below takes a
    // separate route through destroy_window().
    r.window_do("window.close", [](HostWindow& w, const Json&) { w.close(); });
    r.window_do("window.destroy", [](HostWindow& w, const Json&) { w.destroy_window(); });
    r.window_do("window.minimize", [](HostWindow& w, const Json&) {
        // A window that may not be minimized ignores the request, and the page still gets null,
        // not an error. window.maximize treats its own limits the same way.
        if (w.description().minimizable) w.showMinimized();
    });
    r.window_do("window.unminimize", [&shell](HostWindow& w, const Json&) {
        // Goes through the registry, which clears only the minimized state, so a window that was
        // maximized before comes back maximized. showNormal() would lose that.
        shell.windows().unminimize(w.label().toStdString());
    });
    r.window_do("window.maximize", [](HostWindow& w, const Json&) {
        if (w.description().maximizable && w.description().resizable) w.showMaximized();
    });
    r.window_do("window.unmaximize", [](HostWindow& w, const Json&) {
        // Without the check, showNormal() would also end full screen or restore a minimized
        // window.
        if (w.isMaximized()) w.showNormal();
    });
    r.window_do("window.toggleMaximize", [](HostWindow& w, const Json&) {
        // Restoring is allowed whatever the description says; only the step to maximized needs
        // both maximizable and resizable.
        if (w.isMaximized())
            w.showNormal();
        else if (w.description().maximizable && w.description().resizable)
            w.showMaximized();
    });
    r.window_do("window.center", [](HostWindow& w, const Json&) { w.center_on_screen(); });
    r.window_do("window.setFocus", [&shell](HostWindow& w, const Json&) {
        shell.windows().focus(w.label().toStdString());
    });
    r.window_do("window.setAlwaysOnTop",
                [](HostWindow& w, const Json& args) { w.set_always_on_top(on_arg(args)); });
    r.window_do("window.setFullscreen", [](HostWindow& w, const Json& args) {
        // Turning full screen off acts only on a window that is in it, so the call leaves a merely
        // maximized window alone. Leaving full screen goes to the normal state, even if the window
        // was maximized earlier.
        if (on_arg(args))
            w.showFullScreen();
        else if (w.isFullScreen())
            w.showNormal();
    });
    r.window_do("window.setTitle", [](HostWindow& w, const Json& args) {
        w.setWindowTitle(QString::fromStdString(str_or(args, "title")));
    });
    r.window("window.setTheme", [](HostWindow& w, const Json& args, const CallContext&) {
        const std::string t = str_or(args, "theme");
        // An empty or absent theme is accepted and clears the choice, which window.state then
        // reports as null.
        if (!t.empty() && t != "light" && t != "dark") return Outcome::fail("unknown theme");
        w.theme = QString::fromStdString(t);
        return Outcome::ok(nullptr);
    });
    r.window_do("window.setPosition", [](HostWindow& w, const Json& args) {
        // The page gives device pixels and move() takes Qt's units: x = 300 at a factor of 1.5
        // moves the window to 200. An absent coordinate counts as 0.
        const qreal f = w.devicePixelRatioF();
        const double x = args.value("x", 0.0), y = args.value("y", 0.0);
        w.move(qRound(x / f), qRound(y / f));
    });
    r.window("window.setSize", [](HostWindow& w, const Json& args, const CallContext&) {
        if (!args.contains("width") || !args["width"].is_number() || !args.contains("height") ||
            !args["height"].is_number())
            return Outcome::fail("a size needs a width and a height");
        const WindowDescription& d = w.description();
        // Sizes are taken in Qt's units unless "physical" is true; then a width of 600 at a factor
        // of 2 becomes 300.
        const qreal scale = args.value("physical", false) ? w.devicePixelRatioF() : 1.0;
        QSize size(qRound(args["width"].get<double>() / scale),
                   qRound(args["height"].get<double>() / scale));
        // Raises each side to the description's minimum, or to 1 where none is set. A width of 300
        // against a minimum of 400 gives 400, while a height that is already large enough stays as
        // asked.
        size = size.expandedTo(QSize(int(d.min_width.value_or(1)), int(d.min_height.value_or(1))));
        if (d.resizable)
            w.resize(size);
        else
            w.setFixedSize(size);  // keeps the window manager from offering a resize
        return Outcome::ok(nullptr);
    });
    r.window("window.startDragging", [](HostWindow& w, const Json&, const CallContext&) {
        // The native handle is null until the window has been created on the platform, and the
        // move itself can be refused by the window system; both give the same error.
        if (!w.windowHandle() || !w.windowHandle()->startSystemMove())
            return Outcome::fail("the window cannot be dragged now");
        return Outcome::ok(nullptr);
    });
    r.window("window.startResizeDragging", [](HostWindow& w, const Json& args, const CallContext&) {
        if (!w.description().resizable) return Outcome::fail("the window is not resizable");
        // Built once and shared by later calls. The names are case-sensitive, and a corner is the
        // union of its two edges, so "NorthEast" pulls the top and the right edge together.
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
        if (!w.windowHandle() || !w.windowHandle()->startSystemResize(it->second))
            return Outcome::fail("the window cannot be resized now");
        return Outcome::ok(nullptr);
    });
    // The window manager's urgency hint; null stops asking.
    r.window_do("window.requestUserAttention", [](HostWindow& w, const Json& args) {
        // A duration of 0 leaves the alert on until the window becomes active.
        if (!args.value("type", Json()).is_null()) QApplication::alert(&w, 0);
    });
    r.window("window.listenClose", [](HostWindow& w, const Json& args, const CallContext& call) {
        // The lookup by label can yield another page's window, so the label is compared with the
        // caller's: a page may switch close listening only for itself.
        if (w.label().toStdString() != call.window_label)
            return Outcome::fail("only the current window");
        w.set_close_listened(on_arg(args));
        return Outcome::ok(nullptr);
    });
}

}  // namespace

// The order of the groups does not matter, as none uses another's entries. The Registrar ends with
// this function, but the stored functions keep using shell, so it must live as long as they can be
// called.
void register_shell_functions(CommandTable& table, HostShell& shell) {
    Registrar r(table, shell);
    register_app_and_bus(r, shell);
    register_webview_and_opener(r, shell);
    register_monitors(r);
    register_window_state(r);
    register_window_actions(r, shell);
}

}  // namespace zc
