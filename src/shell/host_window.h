#pragma once
// One window of the host: a top-level web view with a label, built from a window
// description. Local windows show our origin and carry the bridge; remote windows (a
// video-watch page) never do.

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <set>

#include "core/window_description.h"

class QWebChannel;

namespace zc {

class HostShell;
class BridgeObject;

class HostPage : public QWebEnginePage {
    Q_OBJECT
public:
    HostPage(QWebEngineProfile* profile, bool local, QObject* parent);
    std::set<QString> media_origins;  // origins granted microphone and camera

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;

private:
    bool local_;
};

class HostWindow : public QWebEngineView {
    Q_OBJECT
public:
    HostWindow(HostShell& shell, const WindowDescription& desc, bool local,
               QWebEngineProfile* profile);
    ~HostWindow() override;

    HostShell& shell() { return shell_; }
    const QString& label() const { return label_; }
    bool is_local() const { return local_; }
    HostPage* host_page() { return page_; }
    BridgeObject* bridge() { return bridge_; }
    const WindowDescription& description() const { return desc_; }

    void load_start_page(const QUrl& url);
    void show_window();
    void set_always_on_top(bool on);
    bool always_on_top() const { return always_on_top_; }
    void set_close_listened(bool on) { close_listened_ = on; }
    void destroy_window();
    void center_on_screen();
    QString theme;

signals:
    void focus_changed(bool focused);

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    bool event(QEvent* e) override;

private:
    void send_window_event(const QString& name, const QString& payload_json);

    HostShell& shell_;
    WindowDescription desc_;
    QString label_;
    bool local_;
    HostPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    BridgeObject* bridge_ = nullptr;
    bool always_on_top_ = false;
    bool close_listened_ = false;
    bool destroying_ = false;
    bool last_active_ = false;
};

}  // namespace zc
