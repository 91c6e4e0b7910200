/*
 * Connects a window's page to the host. bridge_script joins the web-channel client, a config
 * object and the page-side bridge into one function to run in the page, and BridgeObject hands
 * each call from the page to the shell along with the window it came from.
 */
#include "shell/bridge.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/app_config.h"
#include "core/app_paths.h"
#include "shell/host_shell.h"
#include "shell/host_window.h"

namespace zc {

namespace {
QString read_resource(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}
}  // namespace

BridgeObject::BridgeObject(HostWindow& window) : QObject(&window), window_(window) {}

void BridgeObject::call(int id, const QString& op, const QString& args_json) {
    window_.shell().handle_call(window_, id, op, args_json);
}

QString bridge_script(const QString& label) {
    // Both resources are read once per process, as only the label differs between windows.
    static const QString channel = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    static const QString bridge = read_resource(QStringLiteral(":/dist/js/host-bridge.js"));
    QJsonObject config{{"label", label},
                       {"version", QString::fromLatin1(app_version)},
                       {"name", QString::fromLatin1(product_name)},
                       {"identifier", QString::fromLatin1(app_identifier)}};
    // The single arg() call below fills all four places in one pass, so a "%1" inside an inserted
    // script stays untouched; chained calls would replace it.
    const QString origin = QString::fromLatin1(app_origin);
    // Checked again in the page: the script must never run in a page of another origin.
    return QStringLiteral(
               "(function(){\n"
               "if (location.origin !== %1) return;\n"
               "const __zcHostConfig = %2;\n"
               "%3\n;\n%4\n})();\n")
        .arg(QLatin1Char('"') + origin + QLatin1Char('"'),
             QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)), channel,
             bridge);
}

}  // namespace zc
