/*
 * Keeps the map from label to window and carries out window calls by label. The map holds guarded
 * pointers that turn null when a window is deleted, and create() hooks each window's destroyed
 * signal to drop its entry. Calls on an unknown label do nothing or answer null, false or nullopt.
 */
#include "shell/window_registry.h"

#include <QUrl>

#include "core/app_config.h"
#include "core/origin.h"
#include "shell/host_window.h"

namespace zc {

WindowRegistry::WindowRegistry(HostShell& shell) : shell_(shell) {}

HostWindow* WindowRegistry::window(const QString& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.data();
}

HostWindow* WindowRegistry::window(const std::string& label) const {
    return window(QString::fromStdString(label));
}

std::vector<HostWindow*> WindowRegistry::all() const {
    std::vector<HostWindow*> out;
    for (const auto& [label, w] : windows_)
        if (w) out.push_back(w.data());
    return out;
}

HostWindow* WindowRegistry::create(const WindowDescription& desc, QWebEngineProfile* profile,
                                   QString& err) {
    const QString label = QString::fromStdString(desc.label);
    if (window(label)) {
        err = QStringLiteral("a window with the label `%1` already exists").arg(label);
        return nullptr;
    }
    // The trailing slash gives relative addresses a root to join: "index.html" becomes app_origin
    // followed by "/index.html".
    const QUrl base(QString::fromLatin1(app_origin) + QLatin1Char('/'));
    QUrl url = QUrl(QString::fromStdString(desc.url));
    bool local = true;
    if (url.isRelative()) {
        url = base.resolved(url);
    } else if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) {
        local = false;
    } else if (!is_app_url(url.toString(QUrl::FullyEncoded).toStdString())) {
        err = QStringLiteral("unsupported window url");
        return nullptr;
    }
    auto* w = new HostWindow(shell_, desc, local, profile);
    // Entered before the page loads, so lookups made during loading find the window.
    windows_[label] = w;
    // The label is captured because at this signal the object is no longer a HostWindow that could
    // be asked. The entry goes first, so on_destroyed already sees the label as free.
    connect(w, &QObject::destroyed, this, [this, label] {
        windows_.erase(label);
        if (on_destroyed) on_destroyed(label);
    });
    connect(w, &HostWindow::focus_changed, this, [this, label](bool focused) {
        if (on_focus_changed) on_focus_changed(label, focused);
    });
    w->load_start_page(url);
    if (desc.visible) w->show_window();
    return w;
}

void WindowRegistry::destroy_all() {
    // Each delete runs the destroyed handler, which erases from windows_. Iterating over a map
    // moved aside keeps that erase from invalidating the loop.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, w] : windows)
        if (w) delete w.data();
}

bool WindowRegistry::exists(const std::string& label) { return window(label) != nullptr; }

std::optional<bool> WindowRegistry::is_visible(const std::string& label) {
    HostWindow* w = window(label);
    if (!w) return std::nullopt;
    return w->isVisible();
}

bool WindowRegistry::out_of_sight(const std::string& label) const {
    HostWindow* w = window(label);
    // Qt counts a minimized window as visible, so it needs its own test.
    return w && (!w->isVisible() || w->isMinimized());
}

void WindowRegistry::unminimize(const std::string& label) {
    // Clears one bit of the state, so maximized or full screen survives.
    if (HostWindow* w = window(label); w && w->isMinimized())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
}

void WindowRegistry::show(const std::string& label) {
    if (HostWindow* w = window(label)) w->show();
}

void WindowRegistry::focus(const std::string& label) {
    if (HostWindow* w = window(label)) {
        w->raise();
        w->activateWindow();
    }
}

void WindowRegistry::set_always_on_top(const std::string& label, bool on) {
    if (HostWindow* w = window(label)) w->set_always_on_top(on);
}

}  // namespace zc
