/*
 * Checks how low-end mode is decided, stored and turned into browser switches. The decision draws
 * on memory and core count, a preference file and the value recorded at launch. Tests that write
 * files work in a TempDir, and the path test points XDG_CONFIG_HOME at one, so the user's own
 * preference stays untouched. The launch value is shared by the whole process and keeps its first
 * setting, so a single test here stores it.
 */
#include "core/low_end.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/browser_args.h"

using namespace zc;
namespace fs = std::filesystem;

namespace {
// Owns a new directory and deletes it with its contents in the destructor, which also runs when an
// ASSERT leaves the test early. A copy would delete the same directory, so it is not to be copied.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/zc-lowend-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next read.
    std::ofstream(p, std::ios::binary) << s;
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
}  // namespace

TEST(LowEnd, MachineProfileLimits) {
    struct Case {
        // Up to 6656 MiB of memory or up to 2 cores makes a machine low-end; either is enough.
        // Zero means unknown and does not count: {0, 4} is not low-end, while {4096, 0} is, by its
        // memory alone.
        std::uint64_t ram;
        std::uint32_t cores;
        bool low;
    } cases[] = {
        {6656, 4, true}, {6657, 4, false},  {16384, 2, true}, {16384, 3, false}, {0, 4, false},
        {0, 0, false},   {16384, 0, false}, {1, 8, true},     {0, 1, true},      {4096, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_low_end_machine({c.ram, c.cores}), c.low) << c.ram << " MiB, " << c.cores;
}

TEST(LowEnd, PreferenceFileContents) {
    struct Case {
        std::optional<std::string> content;
        const char* pref;
    } cases[] = {
        {"on", "on"},   {"on\n", "on"},  {" off\r\n", "off"},
        {"On", "auto"}, {"OFF", "auto"}, {"auto", "auto"},
        {"", "auto"},   {"onn", "auto"}, {std::nullopt, "auto"},
    };
    // White space around the word is trimmed, but the case must match. Other text, an empty file
    // and a missing one give "auto".
    for (const auto& c : cases) EXPECT_EQ(parse_low_end_pref(c.content), c.pref);
}

TEST(LowEnd, StateFollowsPreferenceAndKeepsLaunchValue) {
    TempDir dir;
    const auto file = dir.path / "com.zorvchat.native" / "low-end-mode.txt";
    // weak falls under the memory limit with 4096 MiB despite its 8 cores; strong is above both
    // limits.
    const MachineProfile strong{16384, 8}, weak{4096, 8};

    auto info = low_end_state_from(file, weak, std::nullopt);  // no file: auto
    EXPECT_EQ(info.pref, "auto");
    EXPECT_TRUE(info.detected);
    EXPECT_TRUE(info.active);
    EXPECT_TRUE(info.launch_active);  // no launch value stored: follows active

    write(file, "off");
    // "off" wins over detection: the machine is still the weak one.
    info = low_end_state_from(file, weak, false);
    EXPECT_FALSE(info.active);

    // Changing the preference while running changes active, not the launch value.
    EXPECT_EQ(write_low_end_pref("on", file), "");
    // Here "on" wins the other way: strong is not detected as low-end, yet the mode is active.
    info = low_end_state_from(file, strong, false);
    EXPECT_TRUE(info.active);
    EXPECT_FALSE(info.detected);
    EXPECT_FALSE(info.launch_active);

    EXPECT_EQ(
        info.to_json().dump(),
        R"({"active":true,"pref":"on","detected":false,"launchActive":false,"ramMb":16384,"cores":8})");
}

TEST(LowEnd, WritingThePreference) {
    TempDir dir;
    // Neither of the two folders exists yet, so the write has to create them.
    const auto file = dir.path / "deep" / "com.zorvchat.native" / "low-end-mode.txt";
    EXPECT_EQ(write_low_end_pref("auto", file), "");
    EXPECT_EQ(read(file), "auto");  // four characters, no line end
    // A shorter word replaces a longer one; the exact comparison below would show a leftover of
    // the old text.
    EXPECT_EQ(write_low_end_pref("off", file), "");
    EXPECT_EQ(read(file), "off");

    // Bad values leave the file as it was.
    for (const char* bad : {"ON", "Off", " on", "", "true"}) {
        EXPECT_EQ(write_low_end_pref(bad, file), "invalid pref") << bad;
        EXPECT_EQ(read(file), "off");
    }
    EXPECT_EQ(write_low_end_pref("on", std::nullopt), "no config dir");
    EXPECT_EQ(write_low_end_pref("bogus", std::nullopt), "invalid pref");  // value checked first

    // A folder where the file should be: the I/O error's own text.
    fs::create_directories(dir.path / "blocked" / "low-end-mode.txt");
    // The wording depends on the system, so the test asks only for some error text.
    EXPECT_FALSE(write_low_end_pref("on", dir.path / "blocked" / "low-end-mode.txt").empty());
}

TEST(LowEnd, PreferencePathFollowsXdgConfig) {
    TempDir dir;
    const char* old_cfg = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old_cfg
    // serves just to tell a variable that was set from one that was not, so that the restore does
    // not leave an empty one behind.
    std::string saved = old_cfg ? old_cfg : "";
    setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    EXPECT_EQ(low_end_pref_path(), dir.path / "com.zorvchat.native" / "low-end-mode.txt");
    if (old_cfg)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(LowEnd, PerformanceTierFromBuildNumber) {
    struct Case {
        std::optional<std::string> build;
        const char* tier;
    } cases[] = {
        {"9600", "legacy"},       {"10239", "legacy"}, {"10240", "modern"},
        {"22000", "modern"},      {"+9600", "legacy"}, {std::string("7601\0\0", 6), "legacy"},
        {" 9600", "modern"},      {"9600 ", "modern"}, {"abc", "modern"},
        {"", "modern"},           {"+", "modern"},     {"99999999999", "modern"},
        {std::nullopt, "modern"},
    };
    // Builds below 10240 are "legacy". A leading plus and trailing NULs are accepted, and the
    // explicit length 6 keeps the two NULs after "7601". Spaces, other text and a missing value
    // give "modern".
    for (const auto& c : cases)
        EXPECT_EQ(perf_tier_from_build(c.build), c.tier) << c.build.value_or("<none>");
}

TEST(LowEnd, LaunchValueIsWrittenOnce) {
    // The first value stays and the second call changes nothing. Another test storing false
    // earlier in the same process would make this one fail.
    store_launch_low_end(true);
    store_launch_low_end(false);
    EXPECT_EQ(launch_low_end(), true);
}

TEST(BrowserArguments, StringsAndChromiumSwitches) {
    // The lengths pin both strings to the character: the two low-end switches with their leading
    // spaces add 56 to the 149 of the base.
    EXPECT_EQ(browser_arguments(false).size(), 149u);
    EXPECT_EQ(browser_arguments(true).size(), 205u);
    EXPECT_EQ(browser_arguments(true),
              std::string(browser_args_base) +
                  " --enable-low-end-device-mode --renderer-process-limit=3");

    // Inherited flags come first and are kept as they are. From the base string only the autoplay
    // switch is carried over, followed by the two low-end switches. With nothing inherited, as
    // below, the result starts without a space.
    const auto flags = chromium_flags(browser_arguments(true), false, "--inherited-flag");
    EXPECT_EQ(flags,
              "--inherited-flag --autoplay-policy=no-user-gesture-required "
              "--enable-low-end-device-mode --renderer-process-limit=3");
    // No blanket media grant, no Edge-only features; the sandbox goes only for root.
    EXPECT_EQ(chromium_flags(browser_arguments(false), true, ""),
              "--autoplay-policy=no-user-gesture-required --no-sandbox");
}

TEST(BrowserArguments, RemoteDebuggingOnLoopbackOnly) {
    struct Case {
        const char* endpoint;
        bool allowed;
    } cases[] = {
        {"9222", true},
        {"127.0.0.1:9222", true},
        {"localhost:9222", true},
        {"0.0.0.0:9222", false},
        {"192.168.1.5:9222", false},
        {":9222", false},
        {"127.0.0.1:", false},
        {"", false},
        {"127.0.0.1:92x2", false},
    };
    // A bare port counts as loopback, but a colon with no host before it does not. With a host, it
    // must be a loopback name or address, and the port must be present and consist of digits, so
    // "92x2" is refused.
    for (const auto& c : cases)
        EXPECT_EQ(remote_debugging_allowed(c.endpoint), c.allowed) << c.endpoint;
}
