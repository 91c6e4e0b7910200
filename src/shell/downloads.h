#pragma once
// Downloads started by our own pages (a saved data export): written into the user's Downloads
// folder under a free name, and the page that started one hears "download-finished" with the
// outcome, so that it reports success only for a file that is really on disk.

#include <QString>

class QWebEngineProfile;

namespace zc {

class WindowRegistry;
class EventBus;

// A name in `folder` that no file has yet: "name.ext", then "name (1).ext", ...
QString free_download_name(const QString& folder, const QString& wanted);

void install_download_handler(QWebEngineProfile* profile, WindowRegistry& windows, EventBus& bus);

}  // namespace zc
