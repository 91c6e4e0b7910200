/*
 * Turns a request path into a response that names a file or carries a short error. The path is
 * tried as an upload, then as the Socket.IO client script, then as any other Socket.IO address,
 * and last against a fixed table of pages. The exact script names have to be tested before the
 * general /socket.io/ prefix, which would otherwise answer them with 400. Only an upload's name is
 * taken freely from the request, and it has to pass safe_file_name first.
 */
#include "net/static_files.h"

#include <map>

#include "common/text.h"

namespace zc {
namespace {

// Takes the extension with its dot and ignores case: ".PNG" is looked up as ".png" and gives
// image/png. An unknown or empty extension gives the generic binary type.
std::string mime_of(const std::string& ext) {
    static const std::map<std::string, std::string> types = {
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".txt", "text/plain; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
    };
    auto it = types.find(lower(ext));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Pictures that browsers show inline without running anything. SVG can carry scripts.
bool is_inline_image(const std::string& ext) {
    const std::string e = lower(ext);
    return e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".gif" || e == ".webp";
}

// Accepts one plain file name of 1 to 200 bytes. Slashes, backslashes and percent signs fail the
// character test, and the leading dot test refuses "..", so a name cannot lead out of the uploads
// directory.
bool safe_file_name(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Keys match exactly, case included, and two paths may share one file. The map is built once and
// returned by reference, so the iterators that static_answer takes from separate calls belong to
// the same map. A value must end in .js or be HTML, since static_answer picks the content type
// from that alone.
const std::map<std::string, std::string>& page_files() {
    static const std::map<std::string, std::string> pages = {
        {"/", "app.html"},
        {"/app", "app.html"},
        {"/privacy", "privacy.html"},
        {"/terms", "terms.html"},
        {"/guidelines", "guidelines.html"},
        {"/refund", "refund.html"},
        {"/account_deletion", "account_deletion.html"},
        {"/support", "support.html"},
        {"/reset-password", "reset-password.html"},
        {"/reset-password.js", "reset-password.js"},
        {"/staff-page.js", "staff-page.js"},
        {"/WhatsNew", "whatsnew-manager.html"},
        {"/whatsnew-manager.js", "whatsnew-manager.js"},
        {"/RoomBanners", "banner-manager.html"},
        {"/ManageBanners", "banner-manager.html"},
        {"/banner-manager.js", "banner-manager.js"},
        {"/dj-player.html", "dj-player.html"},
        {"/dj-player.js", "dj-player.js"},
        {"/Reports", "reports.html"},
        {"/reports.js", "reports.js"},
        {"/ManageServices", "manage-services.html"},
        {"/manage-services.html", "manage-services.html"},
        {"/manage-services.js", "manage-services.js"},
        {"/Studio", "studio.html"},
        {"/studio.js", "studio.js"},
    };
    return pages;
}

}  // namespace

HttpResponse static_answer(const Config& config, const HttpRequest& request) {
    const std::string& path = request.path;
    HttpResponse res;
    // Browsers must keep to the declared type, which for uploads is derived from the file name and
    // not from the content.
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (path.rfind("/uploads/", 0) == 0) {
        // 9 is the length of "/uploads/", so "/uploads/a.png" leaves "a.png".
        const std::string name = path.substr(9);
        const auto file = config.uploads_dir / name;
        std::error_code ec;
        // The name is checked first, so the disk is not asked about a refused one. With ec a file
        // system error does not throw but counts as not found.
        if (!safe_file_name(name) || !std::filesystem::is_regular_file(file, ec))
            return HttpResponse::error(404, "Not found.");
        const std::string ext = std::filesystem::path(name).extension().string();
        res.content_type = mime_of(ext);
        // Other types, such as .html, .svg or .pdf, are offered as downloads rather than opened as
        // a page of this origin.
        if (!is_inline_image(ext)) res.headers.emplace_back("Content-Disposition", "attachment");
        res.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
        // 86400 seconds is one day, so caches may go on showing a removed upload for that long.
        res.headers.emplace_back("Cache-Control", "public, max-age=86400");
        res.file = file;
        return res;
    }
    if (path == "/socket.io/socket.io.js" || path == "/socket.io/socket.io.min.js") {
        // 11 is the length of "/socket.io/", which leaves "socket.io.js" or "socket.io.min.js"; no
        // other name gets here.
        const auto file = config.client_js_dir / path.substr(11);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            return HttpResponse::error(404, "Not found.");
        res.content_type = "text/javascript; charset=utf-8";
        res.file = file;
        return res;
    }
    if (path.rfind("/socket.io/", 0) == 0 || path == "/socket.io") {
        // Only the WebSocket transport exists; answer what Engine.IO answers for others.
        return HttpResponse::json_answer(400, {{"code", 0}, {"message", "Transport unknown"}});
    }
    auto page = page_files().find(path);
    if (page == page_files().end()) {
        res.status = 404;
        res.content_type = "text/plain; charset=utf-8";
        res.body = "Not found.\n";
        return res;
    }
    // Judged by the file and not by the path: "/Studio" has no extension but maps to studio.html.
    const bool script = page->second.ends_with(".js");
    res.content_type = script ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8";
    // Pages run no script but their own file from this server, and talk only to it; media they
    // play is what they fetched themselves (the studio's clips, as blobs).
    res.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; "
                             "media-src blob:; script-src 'self'; connect-src 'self'; "
                             "form-action 'none'");
    // Keeps the page's address, its query included, out of the Referer header of requests made
    // from it.
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
    res.file = config.pages_dir / page->second;
    return res;
}

}  // namespace zc
