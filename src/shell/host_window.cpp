#include "shell/host_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include "core/app_config.h"
#include "core/opener_rules.h"
#include "core/origin.h"
#include "shell/bridge.h"
#include "shell/host_shell.h"

namespace zc {

namespace {
bool is_app_url(const QUrl& url) {
    return zc::is_app_url(url.toString(QUrl::FullyEncoded).toStdString());
}

bool is_media_feature(QWebEnginePage::Feature f) {
    return f == QWebEnginePage::MediaAudioCapture || f == QWebEnginePage::MediaVideoCapture ||
           f == QWebEnginePage::MediaAudioVideoCapture ||
           f == QWebEnginePage::DesktopVideoCapture ||
           f == QWebEnginePage::DesktopAudioVideoCapture;
}
}  // namespace

HostPage::HostPage(QWebEngineProfile* profile, bool local, QObject* parent)
    : QWebEnginePage(profile, parent), local_(local) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                const QString o = origin.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
                // Our own pages may capture where granted and show desktop notifications.
                const bool ours = local_ && is_app_origin(o.toStdString());
                const bool granted =
                    local_ && ((is_media_feature(feature) && media_origins.count(o)) ||
                               (feature == Notifications && ours));
                setFeaturePermission(origin, feature,
                                     granted ? PermissionGrantedByUser : PermissionDeniedByUser);
            });
    // Pages never open windows of their own: links that want one go to the system browser.
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& r) {
        const QString url = r.requestedUrl().toString(QUrl::FullyEncoded);
        if (opener_url_allowed(url.toStdString())) QDesktopServices::openUrl(r.requestedUrl());
    });
}

bool HostPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
    if (!main_frame) return true;
    if (local_) {
        if (is_app_url(url)) return true;
        // A local window never leaves our origin; a clicked link opens outside instead.
        const QString text = url.toString(QUrl::FullyEncoded);
        if (type == NavigationTypeLinkClicked && opener_url_allowed(text.toStdString()))
            QDesktopServices::openUrl(url);
        return false;
    }
    // Remote windows stay on the web and never reach our origin.
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
}

HostWindow::HostWindow(HostShell& shell, const WindowDescription& desc, bool local,
                       QWebEngineProfile* profile)
    : shell_(shell), desc_(desc), label_(QString::fromStdString(desc.label)), local_(local) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(label_);
    setWindowTitle(QString::fromStdString(desc.title));
    theme = QString::fromStdString(desc.theme);

    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (desc.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (desc.maximizable && desc.resizable) flags |= Qt::WindowMaximizeButtonHint;
    if (desc.closable) flags |= Qt::WindowCloseButtonHint;
    if (!desc.decorations) flags |= Qt::FramelessWindowHint;
    if (!desc.shadow) flags |= Qt::NoDropShadowWindowHint;
    if (desc.skip_taskbar) flags |= Qt::Tool;
    if (desc.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (desc.always_on_bottom) flags |= Qt::WindowStaysOnBottomHint;
    if (!desc.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
    setWindowFlags(flags);
    always_on_top_ = desc.always_on_top;
    if (!desc.focus) setAttribute(Qt::WA_ShowWithoutActivating);

    page_ = new HostPage(profile, local, this);
    // Our own pages capture without a prompt, as the engine would with its auto-accept
    // switch; grant_media_permissions can still add a grant for this window.
    if (local) page_->media_origins.insert(QString::fromLatin1(app_origin));
    if (desc.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page_->setBackgroundColor(Qt::transparent);
    }
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page_->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, local);
    page_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    page_->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, desc.focus);
    setPage(page_);
    // Every menu in our windows is the page's own; the engine's default menu (back, reload,
    // view source, save page) has no place in them. The page still gets the contextmenu event.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // window.close() from the page closes its window without asking again.
    connect(page_, &QWebEnginePage::windowCloseRequested, this, &HostWindow::destroy_window);

    if (local) {
        // The bridge lives in the main world of our own pages only; the script checks the
        // origin itself and the host checks it again on every call.
        bridge_ = new BridgeObject(*this);
        channel_ = new QWebChannel(this);
        channel_->registerObject(QStringLiteral("zcHost"), bridge_);
        page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
        QWebEngineScript script;
        script.setName(QStringLiteral("zc-host-bridge"));
        script.setSourceCode(bridge_script(label_));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        page_->scripts().insert(script);
    }

    const QSize size(int(desc.width), int(desc.height));
    if (desc.min_width || desc.min_height)
        setMinimumSize(int(desc.min_width.value_or(0)), int(desc.min_height.value_or(0)));
    if (desc.max_width || desc.max_height)
        setMaximumSize(int(desc.max_width.value_or(QWIDGETSIZE_MAX)),
                       int(desc.max_height.value_or(QWIDGETSIZE_MAX)));
    if (desc.resizable)
        resize(size.expandedTo(minimumSize()));
    else
        setFixedSize(size.expandedTo(minimumSize()));
    if (desc.x && desc.y)
        move(int(*desc.x), int(*desc.y));
    else if (desc.center)
        center_on_screen();
}

HostWindow::~HostWindow() = default;

void HostWindow::load_start_page(const QUrl& url) { page_->load(url); }

void HostWindow::show_window() {
    if (desc_.fullscreen)
        showFullScreen();
    else if (desc_.maximized && desc_.maximizable)
        showMaximized();
    else
        show();
    if (desc_.focus) {
        raise();
        activateWindow();
    }
}

void HostWindow::center_on_screen() {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    QRect frame = frameGeometry();
    if (!isVisible()) frame.setSize(size());
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void HostWindow::set_always_on_top(bool on) {
    always_on_top_ = on;
    // Changing the flag on the live QWindow updates the window manager state in place;
    // going through QWidget would unmap and remap the window.
    if (QWindow* w = windowHandle())
        w->setFlag(Qt::WindowStaysOnTopHint, on);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

void HostWindow::destroy_window() {
    if (destroying_) return;
    destroying_ = true;
    hide();
    deleteLater();
}

void HostWindow::send_window_event(const QString& name, const QString& payload_json) {
    if (bridge_) emit bridge_->event(QStringLiteral("window"), name, payload_json, label_);
}

void HostWindow::closeEvent(QCloseEvent* e) {
    if (destroying_) {
        e->accept();
        return;
    }
    e->ignore();
    if (close_listened_ && bridge_) {
        // The page decides: its handlers may keep the window open.
        send_window_event(QStringLiteral("close-requested"), QStringLiteral("null"));
        return;
    }
    destroy_window();
}

bool HostWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate) {
        const bool active = e->type() == QEvent::WindowActivate;
        if (active != last_active_) {
            last_active_ = active;
            send_window_event(QStringLiteral("focus-changed"), active ? "true" : "false");
            emit focus_changed(active);
        }
    }
    return QWebEngineView::event(e);
}

void HostWindow::resizeEvent(QResizeEvent* e) {
    QWebEngineView::resizeEvent(e);
    const qreal f = devicePixelRatioF();
    send_window_event(QStringLiteral("resized"), QStringLiteral("{\"width\":%1,\"height\":%2}")
                                                     .arg(qRound(width() * f))
                                                     .arg(qRound(height() * f)));
}

void HostWindow::moveEvent(QMoveEvent* e) {
    QWebEngineView::moveEvent(e);
    const qreal f = devicePixelRatioF();
    send_window_event(
        QStringLiteral("moved"),
        QStringLiteral("{\"x\":%1,\"y\":%2}").arg(qRound(x() * f)).arg(qRound(y() * f)));
}

}  // namespace zc
