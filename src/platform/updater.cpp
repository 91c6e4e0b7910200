/*
 * Fetches an update installer over https, checks its signature and starts it.
 * download_and_start_update drives the sequence: the signature is fetched and decoded first, then
 * the installer is streamed into a new private folder, stripped of write permission, closed,
 * checked by verify_file and handed to config.launch or spawn_detached. A step that fails ends the
 * attempt with its error text, and the destructors of Fd and PrivateDir then close the file and
 * remove the folder. The signature check must stay between closing the file and starting it, so
 * that the bytes checked are the bytes that run.
 */
#include "updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace zc::platform {
namespace fs = std::filesystem;
namespace {

// The code is a parameter because posix_spawn returns its error instead of setting errno.
std::string errno_text(int err, const fs::path& path) {
    return std::string(std::strerror(err)) + ": " + path.string();
}

bool sodium_ready() {
    // sodium_init answers 1 when the library was already initialised, so only a negative result is
    // a failure. The static makes the call happen once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Closes its descriptor at the end of the scope; -1 means there is none. It must not be copied, as
// both copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The attempt's private folder (mode 0700 from mkdtemp); removed unless the installer started.
struct PrivateDir {
    fs::path path;
    bool keep = false;
    ~PrivateDir() {
        if (!path.empty() && !keep) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
};

Result<std::array<unsigned char, crypto_sign_BYTES>> decode_signature(const std::string& body) {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    // A body of exactly 64 bytes is taken as the raw signature. In base64 the same 64 bytes fill
    // 88 characters, so the two forms cannot be confused.
    if (body.size() == sig.size()) {
        std::memcpy(sig.data(), body.data(), sig.size());
        return sig;
    }
    size_t len = 0;
    if (sodium_base642bin(sig.data(), sig.size(), body.data(), body.size(), " \t\r\n", &len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
        len == sig.size())
        return sig;
    return error("The update's signature file is malformed");
}

// Checks the file's bytes as they are on disk, read through a private read-only mapping after
// the file was closed and made read-only: these are the bytes that will run.
Status verify_file(const fs::path& file, const std::array<unsigned char, crypto_sign_BYTES>& sig,
                   const PublicKey& key) {
    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (f.fd < 0) return error(errno_text(errno, file));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return error(errno_text(errno, file));
    // mmap refuses a length of zero, so an empty file is caught here and gets a clearer message.
    if (st.st_size == 0) return error("The downloaded update is empty");
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (map == MAP_FAILED) return error(errno_text(errno, file));
    const int rc = crypto_sign_verify_detached(sig.data(), static_cast<const unsigned char*>(map),
                                               (unsigned long long)st.st_size, key.data());
    ::munmap(map, size_t(st.st_size));
    if (rc != 0) return error("The update's signature is not valid, so it was not installed");
    return done();
}

}  // namespace

// Rounds towards zero, so 999 of 1000 bytes gives 99 and not 100. A total of 0 means the length is
// unknown and gives -1.
std::int64_t progress_percent(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) return -1;
    return std::int64_t(std::trunc(double(downloaded) / double(total) * 100.0));
}

std::optional<PublicKey> parse_public_key(const std::string& text) {
    if (!sodium_ready()) return std::nullopt;
    PublicKey key{};
    size_t len = 0;
    // 32 bytes are 64 hexadecimal digits or 44 characters of base64; whitespace is skipped only in
    // the base64 form. Comparing len refuses text that decodes to fewer bytes.
    if (text.size() == 64 &&
        sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &len, nullptr) ==
            0 &&
        len == key.size())
        return key;
    if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), " \t\r\n", &len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
        len == key.size())
        return key;
    return std::nullopt;
}

// A malformed build setting answers nullopt just as a missing one does, and
// download_and_start_update refuses a config without a key.
std::optional<PublicKey> pinned_update_key() {
#ifdef ZC_UPDATE_PUBLIC_KEY
    return parse_public_key(ZC_UPDATE_PUBLIC_KEY);
#else
    return std::nullopt;
#endif
}

std::string signature_url(const std::string& installer_url) {
    // The suffix goes before any query or fragment: "a.exe?v=2" becomes "a.exe.sig?v=2".
    const auto cut = installer_url.find_first_of("?#");
    if (cut == std::string::npos) return installer_url + ".sig";
    return installer_url.substr(0, cut) + ".sig" + installer_url.substr(cut);
}

Status spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_store{program.string()};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only once argv_store is complete, because adding a string later could
    // move the others and leave these dangling. posix_spawn needs the null entry as the end mark.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session, so that the installer outlives this process and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing of ours (lock files, sockets) is handed to the installer.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return error(errno_text(rc, program));
    return done();
}

Result<fs::path> download_and_start_update(const std::string& url, const UpdaterConfig& config) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
        return error("Invalid update URL");
    if (url.rfind("https://", 0) != 0) return error("Updates are only downloaded over https");
    if (!sodium_ready()) return error("The signature library could not start");
    if (!config.key)
        return error(
            "This build cannot check update signatures; please download the update from the "
            "website");

    // The signature first: it is small, and without it nothing would be started anyway.
    std::string sig_body;
    HttpLimits sig_limits = config.limits;
    // The 88 characters of a base64 signature fit easily, while a wrong, large answer is not
    // collected in memory.
    sig_limits.max_bytes = 4096;
    HttpSink sig_sink;
    sig_sink.on_head = [](const HttpHead& head) -> Status {
        if (head.status < 200 || head.status > 299)
            return error("The update's signature could not be downloaded: " +
                         download_failed_text(head));
        return done();
    };
    sig_sink.on_data = [&](std::string_view chunk) {
        sig_body.append(chunk);
        return done();
    };
    if (auto head = http_get(signature_url(url), sig_limits, config.http, sig_sink); !head)
        return Error{head.error()};
    auto sig = decode_signature(sig_body);
    if (!sig) return Error{sig.error()};

    fs::path root = config.temp_root;
    if (root.empty()) {
        const char* t = std::getenv("TMPDIR");
        // TMPDIR counts only when it is an absolute path; a relative one would depend on the
        // current directory.
        root = (t && *t == '/') ? fs::path(t) : fs::path("/tmp");
    }
    // Declared before out, so that out is destroyed first and the file is closed before its folder
    // is removed.
    PrivateDir dir;
    std::string templ = (root / "zorvchat-update-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in templ. dir.path is set only after it
    // succeeds, so a failure leaves the destructor nothing to remove.
    if (!::mkdtemp(templ.data())) return error(errno_text(errno, templ));
    dir.path = templ;
    const fs::path file = dir.path / installer_file_name;

    Fd out{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (out.fd < 0) return error(errno_text(errno, file));

    UpdateDownloadProgress progress;
    // progress_percent cannot give -2, so with a known length the first chunk is reported even at
    // 0 percent.
    std::int64_t last_percent = -2;
    std::uint64_t last_reported = 0;
    auto report = [&](bool final) {
        progress.percent = progress_percent(progress.downloaded, progress.total);
        // One event per visible step: each new percent, or each further MiB when the length is
        // unknown, instead of one per network chunk.
        const bool due =
            final || (progress.total ? progress.percent != last_percent
                                     : progress.downloaded - last_reported >= (1u << 20));
        if (due && config.progress) {
            config.progress(progress);
            last_percent = progress.percent;
            last_reported = progress.downloaded;
        }
    };
    HttpSink sink;
    sink.on_head = [&](const HttpHead& head) -> Status {
        if (head.status < 200 || head.status > 299) return error(download_failed_text(head));
        // A length the server did not announce becomes 0, which switches report to counting by
        // MiB.
        progress.total = head.content_length.value_or(0);
        return done();
    };
    sink.on_data = [&](std::string_view chunk) -> Status {
        // write may take only part of the chunk or be interrupted by a signal, so the loop runs
        // until the chunk is used up.
        while (!chunk.empty()) {
            const ssize_t n = ::write(out.fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return error(errno_text(errno, file));
            chunk.remove_prefix(size_t(n));
            progress.downloaded += std::uint64_t(n);
        }
        report(false);
        return done();
    };
    if (auto head = http_get(url, config.limits, config.http, sink); !head)
        return Error{head.error()};
    // This last event comes before the signature check, so it does not mean that the update was
    // accepted.
    report(true);
    // Mode 0500 lets the owner read and run the file but no longer open it for writing.
    if (::fsync(out.fd) != 0 || ::fchmod(out.fd, 0500) != 0) return error(errno_text(errno, file));
    // Closed by hand so that a late write error is noticed, and because Linux refuses to run a
    // file that is still open for writing. Setting out.fd to -1 keeps the destructor from closing
    // the number again.
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return error(errno_text(errno, file));

    if (auto v = verify_file(file, *sig, *config.key); !v) return Error{v.error()};
    const std::vector<std::string> args{"/P", "/UPDATE", "/R"};
    if (auto s = config.launch ? config.launch(file, args) : spawn_detached(file, args); !s)
        return Error{s.error()};
    // From here on the folder must stay, since the started installer lies in it.
    dir.keep = true;
    return file;
}

}  // namespace zc::platform
