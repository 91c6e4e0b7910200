#include "shell/downloads.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include "shell/event_bus.h"
#include "shell/host_window.h"
#include "shell/window_registry.h"

namespace zc {

namespace {

// Only the last path part, without control characters; never "." or "..".
QString clean_name(const QString& suggested) {
    QString name = QFileInfo(suggested).fileName();
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f/\\\\]")));
    name = name.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("download");
    return name;
}

const char* state_text(QWebEngineDownloadRequest::DownloadState s) {
    switch (s) {
        case QWebEngineDownloadRequest::DownloadCompleted:
            return "completed";
        case QWebEngineDownloadRequest::DownloadCancelled:
            return "cancelled";
        case QWebEngineDownloadRequest::DownloadInterrupted:
            return "interrupted";
        default:
            return "in-progress";
    }
}

}  // namespace

QString free_download_name(const QString& folder, const QString& wanted) {
    const QDir dir(folder);
    const QString name = clean_name(wanted);
    if (!dir.exists(name)) return name;
    const QFileInfo info(name);
    const QString base = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString ext = info.completeBaseName().isEmpty() || info.suffix().isEmpty()
                            ? QString()
                            : QStringLiteral(".") + info.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(n) + ext;
        if (!dir.exists(candidate)) return candidate;
    }
}

void install_download_handler(QWebEngineProfile* profile, WindowRegistry& windows, EventBus& bus) {
    QObject::connect(
        profile, &QWebEngineProfile::downloadRequested, profile,
        [&windows, &bus](QWebEngineDownloadRequest* req) {
            HostWindow* owner = nullptr;
            for (HostWindow* w : windows.all())
                if (w->page() == req->page()) owner = w;
            // Remote pages (the video-watch windows) download nothing.
            if (!owner || !owner->is_local()) {
                req->cancel();
                return;
            }
            const QString folder =
                QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
            QDir().mkpath(folder);
            req->setDownloadDirectory(folder);
            req->setDownloadFileName(free_download_name(folder, req->suggestedFileName()));
            const QString label = owner->label();
            const QString url = req->url().toString(QUrl::FullyEncoded);
            QObject::connect(
                req, &QWebEngineDownloadRequest::isFinishedChanged, req, [req, label, url, &bus] {
                    if (!req->isFinished()) return;
                    QJsonObject o;
                    o[QStringLiteral("url")] = url;
                    o[QStringLiteral("state")] = QString::fromLatin1(state_text(req->state()));
                    if (req->state() == QWebEngineDownloadRequest::DownloadCompleted)
                        o[QStringLiteral("path")] =
                            QDir(req->downloadDirectory()).filePath(req->downloadFileName());
                    else
                        o[QStringLiteral("error")] = req->interruptReasonString();
                    const QString payload =
                        QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
                    bus.emit_event(QStringLiteral("download-finished"), payload, {}, &label);
                });
            req->accept();
        });
}

}  // namespace zc
