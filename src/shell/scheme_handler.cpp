/*
 * Answers the web engine's requests for the app scheme from the embedded asset table.
 * requestStarted() checks the address, then the method, then looks up the asset, and ends each
 * path with exactly one fail() or reply().
 */
#include "shell/scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "core/app_config.h"
#include "core/origin.h"

namespace zc {

void register_app_scheme() {
    QWebEngineUrlScheme scheme(app_scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Only a reference is kept, so the table must outlive the handler.
AssetSchemeHandler::AssetSchemeHandler(const AssetTable& table, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!is_app_url(url.toString(QUrl::FullyEncoded).toStdString())) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto asset = load_asset(table_, url.path(QUrl::FullyDecoded).toStdString());
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* buffer = new QBuffer(job);  // owned by the job
    // The bytes are copied into the buffer because asset ends with this function, while the job
    // may read the reply later.
    buffer->setData(QByteArray::fromStdString(asset->data));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset->mime), buffer);
}

}  // namespace zc
