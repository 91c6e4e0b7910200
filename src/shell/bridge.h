#pragma once
// The object each local window's page reaches over QWebChannel as "zcHost".

#include <QObject>
#include <QString>

namespace zc {

class HostWindow;

class BridgeObject : public QObject {
    Q_OBJECT
public:
    explicit BridgeObject(HostWindow& window);

    // One call from the page: op is "invoke" (host command) or a shell function
    // ("window.minimize", "event.emit", ...); the answer comes as reply(id, ...).
    Q_INVOKABLE void call(int id, const QString& op, const QString& args_json);

signals:
    void reply(int id, bool ok, const QString& result_json);
    void event(const QString& kind, const QString& name, const QString& payload_json,
               const QString& source);

private:
    HostWindow& window_;
};

// The script injected into pages of our origin: the web-channel client, the window's
// label and the app's identity, then the page-side bridge (dist/js/host-bridge.js).
QString bridge_script(const QString& label);

}  // namespace zc
