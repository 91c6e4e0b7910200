// Image saving and the update download against a loopback HTTPS server of the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "platform/image_saver.h"
#include "platform/updater.h"
#include "test_server.h"

using namespace zc::platform;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted, because directory_iterator gives no fixed order. A space sorts before a dot, so a
// (1).png comes before a.png.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each call its own empty folder: the process id separates parallel runs, the counter
// separates calls, and remove_all clears what an earlier process with the same id may have left.
fs::path fresh_dir(const std::string& name) {
    static int n = 0;
    fs::path d = fs::temp_directory_path() /
                 ("zc-dl-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

TestServer& server() {
    static TestServer s;
    return s;
}

}  // namespace

TEST(Downloads, NamesFromUrlAndType) {
    // The type is first reduced to an extension, which is then joined to the last part of the
    // URL's path. For abc with image/png; name=x the parameter is cut, png is found and abc.png
    // results. An unknown type such as image/x-icon adds nothing, and characters outside the
    // permitted set are dropped, so my%20pic.png turns into my20pic.png.
    struct Case {
        const char* url;
        const char* type;
        const char* name;
    } cases[] = {
        {"https://h/p/photo.JPG?size=2", "image/jpeg", "photo.JPG"},
        {"https://h/abc", "image/png; name=x", "abc.png"},
        {"https://h/", "image/gif", "image.gif"},
        {"https://h/", "image/x-icon", "image"},
        {"https://h/my%20pic.png", "image/png", "my20pic.png"},
        {"https://h/..hidden..", "", "hidden"},
        {"https://h/a.png#frag", "image/png", "a.png"},
        {"https://h/pic.jpeg", "image/jpeg", "pic.jpeg"},
        // The URL's extension does not say what the picture is: the type's is added.
        {"https://h/avatar.php?id=3", "image/webp", "avatar.php.webp"},
        {"https://h/x.png", "IMAGE/PNG", "x.png"},  // the table is case-sensitive: no extension
        {"https://h/Ünïcode.gif", "image/gif", "ncode.gif"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_file_name(c.url, image_extension_for(c.type)), c.name) << c.url;
    EXPECT_EQ(image_extension_for("image/svg+xml ; charset=x"), "svg");
    EXPECT_EQ(image_extension_for("image/png\x01"), "");
    // Unlike the extension table, this test ignores letter case and outer spaces, but it still
    // needs a subtype after the slash.
    EXPECT_TRUE(is_image_type(" Image/PNG ; x"));
    EXPECT_FALSE(is_image_type("text/html"));
    EXPECT_FALSE(is_image_type("image/"));
}

TEST(Downloads, LocalAddressesAreRecognised) {
    auto v4 = [](const char* a) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        inet_pton(AF_INET, a, &in.sin_addr);
        return is_local_address(reinterpret_cast<sockaddr*>(&in));
    };
    auto v6 = [](const char* a) {
        sockaddr_in6 in{};
        in.sin6_family = AF_INET6;
        inet_pton(AF_INET6, a, &in.sin6_addr);
        return is_local_address(reinterpret_cast<sockaddr*>(&in));
    };
    for (const char* a : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                          "169.254.1.1", "100.64.0.1", "0.0.0.0", "224.0.0.1"})
        EXPECT_TRUE(v4(a)) << a;
    for (const char* a : {"8.8.8.8", "172.32.0.1", "93.184.216.34", "100.128.0.1"})
        EXPECT_FALSE(v4(a)) << a;
    for (const char* a :
         {"::1", "::", "fe80::1", "fd00::1", "::ffff:127.0.0.1", "::ffff:192.168.0.1"})
        EXPECT_TRUE(v6(a)) << a;
    for (const char* a : {"2001:4860:4860::8888", "::ffff:8.8.8.8"}) EXPECT_FALSE(v6(a)) << a;
}

// Fixture for saving pictures into a folder of its own. Reveals are recorded in order instead of
// opening a file manager.
class DownloadsImage : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fresh_dir("img");
        config.folder = [this]() -> Result<fs::path> { return dir; };
        config.reveal = [this](const fs::path& p) { revealed.push_back(p); };
        config.http.ca_file = server().ca_file().string();
        // The server listens on loopback, which is refused unless host and port are listed; https
        // and http have separate authorities, so both are needed.
        config.http.trusted_local_hosts = {server().authority(), server().http_authority()};
    }
    void TearDown() override { fs::remove_all(dir); }
    Result<fs::path> save(const std::string& url) { return save_image_to_downloads(url, config); }
    fs::path dir;
    ImageSaverConfig config;
    std::vector<fs::path> revealed;
};

TEST_F(DownloadsImage, SavesUnderFreeNamesAndReveals) {
    server().put("img/a.png", "PNGDATA");
    const std::string url = server().https("/img/a.png?type=image/png");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(save(url).ok());
    // Three saves of one URL never overwrite: a.png first, then a (1).png and a (2).png, listed
    // here in sorted order.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a (1).png", "a (2).png", "a.png"}));
    EXPECT_EQ(read_file(dir / "a (2).png"), "PNGDATA");
    ASSERT_EQ(revealed.size(), 3u);
    EXPECT_EQ(revealed.back(), dir / "a (2).png");

    // A trailing "/", a query, no Content-Length.
    server().put("img/index.bin", "GIF89a");
    EXPECT_EQ(save(server().https("/img/?type=image/gif")).value(), dir / "image.gif");
    server().put("img/photo.JPG", "JPEGDATA");
    EXPECT_EQ(save(server().https("/img/photo.JPG?type=image/jpeg&chunked=1")).value(),
              dir / "photo.JPG");
    EXPECT_EQ(read_file(dir / "photo.JPG"), "JPEGDATA");
    // Plain http from the chat server is allowed.
    EXPECT_EQ(save(server().http("/img/a.png?type=image/png")).value(), dir / "a (3).png");
}

TEST_F(DownloadsImage, RefusesWhatIsNotAPicture) {
    server().put("img/page.png", "<html>");
    struct Case {
        std::string url;
        std::string error;
    } cases[] = {
        {"ftp://127.0.0.1/a.png", "Unsupported image URL"},
        {"HTTPS://127.0.0.1/a.png", "Unsupported image URL"},
        {"file:///etc/passwd", "Unsupported image URL"},
        {server().https("/img/missing.png"), "Download failed (404 Not Found)"},
        {server().https("/img/page.png?status=500&type=image/png"),
         "Download failed (500 Internal Server Error)"},
        {server().https("/img/page.png?type=text/html"),
         "The address did not answer with a picture (text/html)"},
        {server().https("/img/page.png?type=none"),
         "The address did not answer with a picture (no content type)"},
        {server().https("/img/x?redirect=file:///etc/passwd"),
         "Unsupported URL: file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        auto r = save(c.url);
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.error(), c.error) << c.url;
    }
    EXPECT_TRUE(names_in(dir).empty());  // nothing left behind, not even a temporary file
    EXPECT_TRUE(revealed.empty());
}

TEST_F(DownloadsImage, LimitsSizeAndTime) {
    // The limit is 262144 bytes. The first body states its 307200 bytes in advance; the endless
    // one can only be stopped by counting what arrives.
    config.limits.max_bytes = 256 * 1024;
    server().put("img/big.png", std::string(300 * 1024, 'x'));
    auto announced = save(server().https("/img/big.png?type=image/png"));
    EXPECT_NE(announced.error().find("larger than"), std::string::npos) << announced.error();
    auto streamed = save(server().https("/img/x?type=image/png&endless=1"));
    EXPECT_NE(streamed.error().find("larger than"), std::string::npos) << streamed.error();

    config.limits.total_timeout = std::chrono::milliseconds(600);
    auto slow = save(server().https("/img/x?type=image/png&stall=1"));
    EXPECT_EQ(slow.error(), "The download took too long");
    // Zero switches the overall limit off, so the 300 ms idle limit is the one that ends the same
    // stalled transfer.
    config.limits.total_timeout = std::chrono::milliseconds(0);
    config.limits.idle_timeout = std::chrono::milliseconds(300);
    auto stalled = save(server().https("/img/x?type=image/png&stall=1"));
    EXPECT_NE(stalled.error().find("stalled"), std::string::npos) << stalled.error();
    EXPECT_TRUE(names_in(dir).empty());
}

TEST_F(DownloadsImage, RefusesLoopbackThatIsNotTheChatServer) {
    server().put("img/a.png", "PNG");
    // Same address, other port: trust is tied to host and port together, so this entry does not
    // cover the test server.
    config.http.trusted_local_hosts = {"127.0.0.1:1"};
    auto r = save(server().https("/img/a.png?type=image/png"));
    EXPECT_EQ(r.error(), "Refusing to download from a loopback or local network address");
    // A trusted server cannot bounce the download to another local address either.
    config.http.trusted_local_hosts = {server().authority()};
    // Only the https authority is trusted now; the redirect goes to the http one, so the address
    // has to be checked again after a redirect.
    auto bounced =
        save(server().https("/x?redirect=" + server().http("/img/a.png?type=image/png")));
    EXPECT_EQ(bounced.error(), "Refusing to download from a loopback or local network address");
    // Through a proxy the dialled address is the proxy's; a local target is refused by its name.
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    config.http.trusted_local_hosts.clear();
    auto proxied = save(server().https("/img/a.png?type=image/png"));
    // Removed at once, because the variable belongs to the process and would send later downloads
    // to the proxy.
    unsetenv("https_proxy");
    EXPECT_EQ(proxied.error(), "Refusing to download from a loopback or local network address");
}

TEST_F(DownloadsImage, UntrustedCertificateFails) {
    server().put("img/a.png", "PNG");
    config.http.ca_file.clear();  // the system's authorities do not know the test certificate
    auto r = save(server().https("/img/a.png?type=image/png"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
}

// Fixture for the update path: a key pair, a temp root of its own and a launcher that records
// instead of running. Trust is limited to the https authority, and signatures made with secret
// match the key in config.
class Update : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(key.data(), secret);
        temp = fresh_dir("update");
        config.http.ca_file = server().ca_file().string();
        config.http.trusted_local_hosts = {server().authority()};
        config.key = key;
        config.temp_root = temp;
        config.progress = [this](const UpdateDownloadProgress& p) { progress.push_back(p); };
        config.launch = [this](const fs::path& file,
                               const std::vector<std::string>& args) -> Status {
            launched = file;
            launched_args = args;
            launched_bytes = read_file(file);
            return done();
        };
    }
    void TearDown() override { fs::remove_all(temp); }
    std::string sign(const std::string& bytes) {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             secret);
        return sig;
    }
    // Puts the signature where the updater looks for it: the installer's name plus .sig.
    void publish(const std::string& name, const std::string& bytes, const std::string& sig) {
        server().put(name, bytes);
        server().put(name + ".sig", sig);
    }
    PublicKey key{};
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    fs::path temp;
    UpdaterConfig config;
    std::vector<UpdateDownloadProgress> progress;
    std::optional<fs::path> launched;
    std::vector<std::string> launched_args;
    std::string launched_bytes;
};

TEST_F(Update, VerifiedInstallerStartsFromAPrivateFolder) {
    const std::string bytes(3 * 1024 * 1024 + 17, 'i');
    publish("up/ZorvChat-4.8.bin", bytes, sign(bytes));
    auto r = download_and_start_update(server().https("/up/ZorvChat-4.8.bin"), config);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->filename(), "ZorvChat_Update.exe");
    // The file sits in a folder of its own one level below temp, which only the owner can enter,
    // so other users cannot reach the installer between check and start. Its name is fixed and
    // does not follow the URL.
    EXPECT_EQ(launched->parent_path().parent_path(), temp);
    EXPECT_EQ(fs::status(launched->parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(launched_args, (std::vector<std::string>{"/P", "/UPDATE", "/R"}));
    EXPECT_EQ(launched_bytes, bytes);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().downloaded, bytes.size());
    EXPECT_EQ(progress.back().total, bytes.size());
    EXPECT_EQ(progress.back().percent, 100);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].percent, progress[i - 1].percent);
}

TEST_F(Update, UnknownLengthReportsMinusOne) {
    const std::string bytes = "#!/bin/sh\nexit 0\n";
    // A base64 signature file is read as well as a raw one.
    std::string sig = sign(bytes);
    // ENCODED_LEN counts the closing NUL that sodium_bin2base64 writes; pop_back takes it off, so
    // the published text is plain base64 and a newline.
    std::string b64(sodium_base64_ENCODED_LEN(sig.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(sig.data()),
                      sig.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.pop_back();
    publish("up/script", bytes, b64 + "\n");
    // Chunked transfer hides the size, so total is 0 and percent is -1 even in the last report,
    // while downloaded still counts.
    auto r = download_and_start_update(server().https("/up/script?chunked=1"), config);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().total, 0u);
    EXPECT_EQ(progress.back().percent, -1);
    EXPECT_EQ(progress.back().downloaded, bytes.size());
}

TEST_F(Update, NothingRunsWithoutAValidSignature) {
    const std::string bytes = "installer";
    std::string tampered = sign(bytes);
    tampered[5] ^= 1;
    publish("up/bad.bin", bytes, tampered);
    // A well-formed signature over the right bytes, but by another key: only the check against
    // config.key can tell.
    publish("up/other-key.bin", bytes, [&] {
        PublicKey k;
        unsigned char s[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(k.data(), s);
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), s);
        return sig;
    }());
    server().put("up/unsigned.bin", bytes);
    // Three bytes are neither a raw signature nor the base64 of one, which gives the malformed
    // message and not the invalid one.
    publish("up/short-sig.bin", bytes, "abc");

    // The signature is fetched first, so an unsigned and a missing installer give the same
    // message. Both plain http cases fail with a message about https, so that rule is applied
    // before the one on local addresses, whose list lacks the http authority.
    struct Case {
        std::string url;
        std::string error;
    } cases[] = {
        {server().https("/up/bad.bin"),
         "The update's signature is not valid, so it was not installed"},
        {server().https("/up/other-key.bin"),
         "The update's signature is not valid, so it was not installed"},
        {server().https("/up/unsigned.bin"),
         "The update's signature could not be downloaded: Download failed (404 Not Found)"},
        {server().https("/up/short-sig.bin"), "The update's signature file is malformed"},
        {server().https("/up/missing.bin"),
         "The update's signature could not be downloaded: Download failed (404 Not Found)"},
        {"ftp://127.0.0.1/x", "Invalid update URL"},
        {"HTTPS://127.0.0.1/x", "Invalid update URL"},
        {server().http("/up/bad.bin"), "Updates are only downloaded over https"},
        {server().https("/up/x?redirect=" + server().http("/up/bad.bin")),
         "Refusing a redirect away from https"},
    };
    for (const auto& c : cases) {
        auto r = download_and_start_update(c.url, config);
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.error(), c.error) << c.url;
    }
    EXPECT_FALSE(launched);
    EXPECT_TRUE(names_in(temp).empty());  // every private folder was removed again

    // Without a key no signature can be checked, so the updater refuses and its message points to
    // the website.
    config.key.reset();
    auto no_key = download_and_start_update(server().https("/up/bad.bin"), config);
    EXPECT_NE(no_key.error().find("from the website"), std::string::npos);
}

TEST_F(Update, InstallerFailures) {
    // The installer itself is missing although its signature is there.
    server().put("up/gone.bin.sig", sign("x"));
    EXPECT_EQ(download_and_start_update(server().https("/up/gone.bin"), config).error(),
              "Download failed (404 Not Found)");
    // 1024 bytes leave room for the signature but not for the 4096-byte installer, so the second
    // download is the one refused.
    config.limits.max_bytes = 1024;
    const std::string big(4096, 'b');
    publish("up/big.bin", big, sign(big));
    EXPECT_NE(download_and_start_update(server().https("/up/big.bin"), config)
                  .error()
                  .find("larger than"),
              std::string::npos);
    EXPECT_FALSE(launched);
    EXPECT_TRUE(names_in(temp).empty());
}

TEST_F(Update, SignatureUrlKeepsTheQuery) {
    // The suffix goes at the end of the path, before any query or fragment; put at the very end it
    // would become part of those instead.
    EXPECT_EQ(signature_url("https://h/a.exe"), "https://h/a.exe.sig");
    EXPECT_EQ(signature_url("https://h/a.exe?v=2#x"), "https://h/a.exe.sig?v=2#x");
    EXPECT_EQ(progress_percent(1, 3), 33);
    EXPECT_EQ(progress_percent(5, 0), -1);
    // Multiplying this total by 100 would overflow 64 bits; the result must still be 100.
    EXPECT_EQ(progress_percent(~0ull, ~0ull), 100);
}

TEST_F(Update, SpawnedInstallerGetsItsArguments) {
    const fs::path out = temp / "args.txt";
    const fs::path script = temp / "installer.sh";
    // The temporary stream closes at the end of the statement, before the script is run. The
    // script writes to a .tmp file and renames it, so out appears only once it is complete and the
    // wait below cannot read half a line.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << out.string() << ".tmp' && mv '"
                          << out.string() << ".tmp' '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_TRUE(spawn_detached(script, {"/P", "/UPDATE", "/R"}).ok());
    for (int i = 0; i < 500 && !fs::exists(out); ++i) usleep(10000);  // waits for a real process
    EXPECT_EQ(read_file(out), "/P /UPDATE /R\n");
    // A file that does not exist must be reported by spawn_detached itself, not lost in the
    // detached process.
    EXPECT_FALSE(spawn_detached(temp / "nope", {}).ok());
}
