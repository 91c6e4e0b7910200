#pragma once
// The host's windows by label: creating them from window descriptions, looking them up,
// and the window calls the core's logic makes over labels.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>

#include "core/window_description.h"
#include "core/window_ops.h"

class QWebEngineProfile;

namespace zc {

class HostShell;
class HostWindow;

class WindowRegistry : public QObject, public WindowOps {
    Q_OBJECT
public:
    explicit WindowRegistry(HostShell& shell);

    // Creates a window showing our origin or a remote http(s) page; null with err set when
    // the label is taken or the address is of another kind.
    HostWindow* create(const WindowDescription& desc, QWebEngineProfile* profile, QString& err);
    HostWindow* window(const QString& label) const;
    HostWindow* window(const std::string& label) const;
    std::vector<HostWindow*> all() const;
    bool empty() const { return windows_.empty(); }
    // Destroys every window at once (quitting).
    void destroy_all();

    // Called after a window is gone, and when one gains or loses the focus.
    std::function<void(const QString& label)> on_destroyed;
    std::function<void(const QString& label, bool focused)> on_focus_changed;

    // WindowOps
    bool exists(const std::string& label) override;
    std::optional<bool> is_visible(const std::string& label) override;
    // True when the window exists but is hidden or minimized.
    bool out_of_sight(const std::string& label) const;
    void unminimize(const std::string& label) override;
    void show(const std::string& label) override;
    void focus(const std::string& label) override;
    void set_always_on_top(const std::string& label, bool on) override;

private:
    HostShell& shell_;
    std::map<QString, QPointer<HostWindow>> windows_;
};

}  // namespace zc
