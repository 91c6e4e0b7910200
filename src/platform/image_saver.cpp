/*
 * Downloads a picture into a folder without ever showing a partial file under its final name.
 * save_image_to_downloads hands http_get two callbacks: the head callback checks status and type
 * and only then creates a TempFile, and the data callback appends each chunk to it. After the
 * transfer the temporary file is committed under a name built from the URL and the content type.
 * Any earlier return destroys the TempFile, which removes what was written.
 */
#include "image_saver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace zc::platform {
namespace fs = std::filesystem;
namespace {

// Cuts parameters and surrounding blanks but keeps the letter case: " image/png ; q=1" gives
// "image/png". Without a semicolon, find answers npos and substr takes the whole text.
std::string media_type(const std::string& content_type) {
    std::string t = content_type.substr(0, content_type.find(';'));
    const auto b = t.find_first_not_of(" \t");
    const auto e = t.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

std::string errno_text(int err, const fs::path& path) {
    return std::string(std::strerror(err)) + ": " + path.string();
}

// Writes through a hidden temporary name beside the target and renames it only when complete,
// so a failed or cancelled save never leaves a half-written picture behind.
class TempFile {
public:
    // O_EXCL makes sure the file is a new one of our own. A name already taken leads to another
    // random number, up to 16 tries; any other failure, such as a missing permission, would repeat
    // and so ends the loop at once.
    explicit TempFile(const fs::path& dir) {
        std::random_device rd;
        for (int i = 0; i < 16 && fd_ < 0; ++i) {
            path_ = dir / (".zorvchat-" + std::to_string(rd()) + ".part");
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) error_ = errno_text(errno, path_);
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        // A non-empty error_ means that no file was created here, so the path might belong to
        // someone else and must not be unlinked.
        if (!kept_ && error_.empty()) ::unlink(path_.c_str());
    }
    const std::string& error() const { return error_; }
    bool ok() const { return fd_ >= 0; }

    Status write(std::string_view data) {
        // write may accept only part of the data, so the view shrinks by what was taken until
        // nothing is left. An interrupted call is simply repeated.
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return zc::platform::error(errno_text(errno, path_));
            data.remove_prefix(size_t(n));
        }
        return done();
    }

    // Moves the finished file to the first free name: "a.png", "a (1).png", ... Each name is
    // claimed with O_EXCL before the rename replaces the claim, so no existing file is ever
    // overwritten, even by a save running at the same time.
    Result<fs::path> commit(const fs::path& dir, const std::string& name) {
        // The data is flushed before the rename so that the final name does not appear ahead of
        // its content. The result of close is checked too, since some file systems report a write
        // error only there.
        if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            return zc::platform::error(errno_text(errno, path_));
        }
        // Keeps the destructor from closing a number that may already belong to another file.
        fd_ = -1;
        const fs::path as_path(name);
        // Only the last extension is split off, so the second "a.tar.gz" becomes "a.tar (1).gz".
        const std::string ext = as_path.has_extension() ? as_path.extension().string() : "";
        const std::string stem = name.substr(0, name.size() - ext.size());
        for (unsigned n = 0; n < 10000; ++n) {
            const fs::path target =
                dir / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
            const int claim = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (claim < 0) {
                if (errno == EEXIST) continue;
                return zc::platform::error(errno_text(errno, target));
            }
            ::close(claim);
            // The temporary file must lie in the same folder as the target, as a rename cannot
            // cross file systems. It replaces our own empty claim in one step.
            if (::rename(path_.c_str(), target.c_str()) != 0) {
                // Saved first because the unlink that removes the claim may change errno.
                const int err = errno;
                ::unlink(target.c_str());
                return zc::platform::error(errno_text(err, target));
            }
            kept_ = true;
            return target;
        }
        return zc::platform::error("No free file name for " + name);
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool kept_ = false;
    std::string error_;
};

}  // namespace

std::string image_extension_for(const std::string& content_type) {
    // A header with a control or non-ASCII character gives no extension at all; a tab is allowed
    // as ordinary header white space.
    for (unsigned char c : content_type) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
    }
    static const std::pair<const char*, const char*> table[] = {
        {"image/jpeg", "jpg"},  {"image/png", "png"}, {"image/gif", "gif"},
        {"image/webp", "webp"}, {"image/bmp", "bmp"}, {"image/svg+xml", "svg"}};
    const std::string type = media_type(content_type);
    for (const auto& [t, ext] : table) {
        if (type == t) return ext;
    }
    // A picture type outside the table, such as image/avif, ends here although is_image_type
    // accepts it; image_file_name then adds no extension.
    return {};
}

bool is_image_type(const std::string& content_type) {
    std::string type = media_type(content_type);
    for (auto& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
    // "image/" alone has 6 characters, so the size test demands a subtype.
    return type.size() > 6 && type.rfind("image/", 0) == 0;
}

std::string image_file_name(const std::string& url, const std::string& content_extension) {
    std::string s = url.substr(0, url.find_first_of("?#"));
    if (const auto slash = s.rfind('/'); slash != std::string::npos) s = s.substr(slash + 1);
    std::string kept;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == ' ' || c == '-' || c == '.' || c == '_') kept += char(c);
    }
    const auto b = kept.find_first_not_of(" \t");
    kept = b == std::string::npos ? std::string()
                                  : kept.substr(b, kept.find_last_not_of(" \t") - b + 1);
    // Outer dots go, so the result is neither hidden nor "." or ".."; if nothing remains, "image"
    // stands in.
    const auto d = kept.find_first_not_of('.');
    kept =
        d == std::string::npos ? std::string() : kept.substr(d, kept.find_last_not_of('.') - d + 1);
    if (kept.empty()) kept = "image";
    if (!content_extension.empty()) {
        const auto dot = kept.rfind('.');
        const std::string url_ext = dot == std::string::npos ? "" : kept.substr(dot + 1);
        std::string lowered = url_ext;
        for (auto& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
        // A picture is saved under an extension matching what it is, so that it opens as one
        // ("jpeg" and "jpg" both name JPEG pictures).
        const bool matches =
            lowered == content_extension || (content_extension == "jpg" && lowered == "jpeg");
        // The right extension is appended, never swapped in: "cat.png" served as JPEG becomes
        // "cat.png.jpg", while "cat.JPEG" stays as it is.
        if (dot == std::string::npos)
            kept += "." + content_extension;
        else if (!matches)
            kept += "." + content_extension;
    }
    return kept;
}

Result<fs::path> save_image_to_downloads(const std::string& url, const ImageSaverConfig& config) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
        return error("Unsupported image URL");

    auto folder = config.folder();
    if (!folder) return Error{folder.error()};
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return error(ec.message() + ": " + folder->string());

    // Declared outside the callbacks so that it lives until this function returns; its destructor
    // then cleans up after a failed transfer.
    std::optional<TempFile> file;
    std::string extension;
    HttpSink sink;
    sink.on_head = [&](const HttpHead& head) -> Status {
        // Status and type are checked before the file is created, so an error page leaves no trace
        // in the folder.
        if (head.status < 200 || head.status > 299) return error(download_failed_text(head));
        if (!is_image_type(head.content_type))
            return error(
                "The address did not answer with a picture (" +
                (head.content_type.empty() ? std::string("no content type") : head.content_type) +
                ")");
        extension = image_extension_for(head.content_type);
        file.emplace(*folder);
        if (!file->ok()) return error(file->error());
        return done();
    };
    // Relies on http_get delivering the head first: file is empty until on_head has run.
    sink.on_data = [&](std::string_view chunk) { return file->write(chunk); };

    auto head = http_get(url, config.limits, config.http, sink);
    if (!head) return Error{head.error()};
    if (!file) return error("The server sent no picture");
    auto saved = file->commit(*folder, image_file_name(url, extension));
    if (!saved) return saved;
    // Runs only once the file has its final name, and may be left unset.
    if (config.reveal) config.reveal(*saved);
    return saved;
}

}  // namespace zc::platform
