/*
 * Compares the embedded asset table with the files under ZC_DIST_DIR on disk, so the expected
 * values come from the build's input and not from constants. dist_files lists what the table
 * should hold; one test compares bytes, another recomputes the script digests through a shell
 * pipeline. The other tests give the lookup, the unpacker and the context builder bad paths,
 * streams and tables. ZC_DIST_DIR must still hold the files the table was built from, and the
 * digest test needs openssl and base64 on the path.
 */
#include "core/assets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/app_config.h"

namespace fs = std::filesystem;
using namespace zc;

namespace {
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// SHA-256 gives 32 bytes, which base64 writes as 44 characters on one line. fgets keeps the
// newline after them, so it is stripped before the caller compares. If popen fails the result is
// empty and the comparison fails.
std::string openssl_digest(const fs::path& p) {
    const std::string cmd = "openssl dgst -sha256 -binary '" + p.string() + "' | base64";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The files the build embeds: every file of dist/ except the bridge, which the host
// injects itself.
std::vector<fs::path> dist_files() {
    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(ZC_DIST_DIR))
        if (e.is_regular_file() && e.path() != fs::path(ZC_DIST_DIR) / "js" / "host-bridge.js")
            files.push_back(e.path());
    return files;
}
}  // namespace

TEST(EmbeddedAssets, EveryFileIsServedByteForByte) {
    const AssetTable& table = embedded_assets();
    EXPECT_EQ(validate_assets(table), "");
    const auto files = dist_files();
    // The loop below finds files missing from the table; the count catches an entry with no file
    // behind it.
    EXPECT_EQ(table.count, files.size());
    for (const auto& f : files) {
        // Gives the key form of the table: a leading slash and forward slashes, as in
        // "/js/native.js".
        const std::string path = "/" + fs::relative(f, ZC_DIST_DIR).generic_string();
        auto asset = load_asset(table, path);
        ASSERT_TRUE(asset) << path;
        EXPECT_TRUE(asset->data == read(f)) << path << " differs";
    }
    if (fs::exists(fs::path(ZC_DIST_DIR) / "js" / "native.js")) {
        // The query takes no part in the lookup, and the type still follows from the ".js" path.
        auto js = load_asset(table, "/js/native.js?popout=room");
        ASSERT_TRUE(js);
        EXPECT_EQ(js->mime, "text/javascript; charset=utf-8");
    }
}

TEST(EmbeddedAssets, ScriptDigestsMatchOpenssl) {
    const AssetTable& table = embedded_assets();
    std::vector<std::string> expected;
    // Directory iteration has no fixed order. The set sorts the paths, and since the vectors below
    // are compared in order, the table must record its digests in path order.
    std::set<std::string> scripts;
    for (const auto& f : dist_files())
        if (f.extension() == ".js" && fs::relative(f, ZC_DIST_DIR).begin()->string() == "js")
            scripts.insert(f.string());
    for (const auto& s : scripts) expected.push_back("'sha256-" + openssl_digest(s) + "'");
    std::vector<std::string> recorded(table.script_digests,
                                      table.script_digests + table.digest_count);
    EXPECT_EQ(recorded, expected);
}

TEST(EmbeddedAssets, UnknownAndUnsafePathsAreRefused) {
    const AssetTable& table = embedded_assets();
    for (const char* p : {"/nope.html", "/../CMakeLists.txt", "/js/../index.html", "index.html",
                          "/js/host-bridge.js", "/JS/NATIVE.JS"})
        EXPECT_FALSE(load_asset(table, p)) << p;
    // A dist without an index page skips these checks; with one, "/" must load as well.
    if (find_asset(table, "/index.html")) {
        EXPECT_TRUE(load_asset(table, "/"));
        EXPECT_EQ(load_asset(table, "/index.html")->mime, "text/html; charset=utf-8");
    }
}

TEST(EmbeddedAssets, DamagedDataIsRefused) {
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(brotli_unpack(junk, sizeof junk, 10));
    // Valid brotli of "abc" (quality 0 stream), with the wrong expected size.
    const unsigned char abc[] = {0x0f, 0x01, 0x80, 0x61, 0x62, 0x63, 0x03};
    auto ok = brotli_unpack(abc, sizeof abc, 3);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "abc");
    // The expected size must match exactly: for three bytes of output, both 2 and 4 are refused.
    EXPECT_FALSE(brotli_unpack(abc, sizeof abc, 2));
    EXPECT_FALSE(brotli_unpack(abc, sizeof abc, 4));
}

TEST(EmbeddedAssets, ContextRefusesABrokenTable) {
    const unsigned char blob[8] = {};
    const AssetEntry unsorted[] = {{"/b.js", "text/javascript", 0, 4, 4},
                                   {"/a.js", "text/javascript", 4, 4, 4}};
    // The first entry ends at 4 and the second starts at 6, so bytes 4 and 5 belong to neither.
    // The unsorted table above covers its 8 bytes without a gap, which leaves the order as its
    // fault.
    const AssetEntry holed[] = {{"/a.js", "text/javascript", 0, 4, 4},
                                {"/b.js", "text/javascript", 6, 2, 2}};
    const AssetEntry relative[] = {{"a.js", "text/javascript", 0, 4, 4}};
    for (const auto& t :
         {AssetTable{unsorted, 2, nullptr, 0, blob}, AssetTable{holed, 2, nullptr, 0, blob},
          AssetTable{relative, 1, nullptr, 0, blob}}) {
        std::string err;
        build_app_context(t, err);
        EXPECT_FALSE(err.empty());
    }
    // The real table must pass the same check, or the errors above would prove nothing.
    std::string err;
    build_app_context(embedded_assets(), err);
    EXPECT_EQ(err, "");
}
