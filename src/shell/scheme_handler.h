#pragma once
// Serves the embedded front end under zorvchat://app/<path>; everything else fails.

#include <QWebEngineUrlSchemeHandler>

#include "core/assets.h"

namespace zc {

// Registers the scheme (secure, CORS-enabled, host syntax). Call before QApplication.
void register_app_scheme();

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetTable& table, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable& table_;
};

}  // namespace zc
