/*
 * Runs the core commands by name through a real CommandTable whose dependencies are fakes held in
 * Fixture. SetUp registers the commands with lambdas that read the fixture's fields at call time,
 * so a test can change build, adapters or quit_answer between two calls. FakeWindows logs window
 * operations in order, and call turns a dispatch into a returned Outcome. The last tests check
 * address formatting, server URL overrides and the main window's description without the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "commands/core_commands.h"
#include "commands/mac_addresses.h"
#include "core/app_config.h"
#include "core/pinned_windows.h"
#include "core/window_description.h"

using namespace zc;
namespace fs = std::filesystem;

namespace {

// Only exists answers from the set of windows, which a test fills by hand. The operations append
// to one shared log and change nothing else, so a test can check their order as well as their
// targets.
struct FakeWindows : WindowOps {
    std::set<std::string> windows;
    std::vector<std::string> calls;
    bool exists(const std::string& l) override { return windows.count(l) != 0; }
    std::optional<bool> is_visible(const std::string&) override { return false; }
    void unminimize(const std::string& l) override { calls.push_back("unminimize " + l); }
    void show(const std::string& l) override { calls.push_back("show " + l); }
    void focus(const std::string& l) override { calls.push_back("focus " + l); }
    void set_always_on_top(const std::string& l, bool on) override {
        calls.push_back("top " + l + (on ? " on" : " off"));
    }
};

// The core commands over fakes; tasks run inline.
struct Fixture : ::testing::Test {
    FakeWindows windows;
    PinnedWindows pinned;
    std::vector<int> quits;
    bool quit_answer = true;
    fs::path dir;
    std::vector<std::vector<std::uint8_t>> adapters;
    std::optional<std::string> build;
    // Runs a task at once, which lets call return the answer of a task command too. Declared last,
    // the router is destroyed before the members its commands point to.
    CommandTable router{[](std::function<void()> t) { t(); }};

    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array. Each test gets its own directory and starts without a preference file.
        char tmpl[] = "/tmp/zc-cmd-XXXXXX";
        dir = mkdtemp(tmpl);
        CoreCommandDeps d;
        // The commands keep pointers and lambdas into this fixture, so they are usable only while
        // it exists.
        d.windows = &windows;
        d.pinned = &pinned;
        d.quit = [this](int c) { quits.push_back(c); };
        d.ask_quit = [this](std::function<void(bool)> done) { done(quit_answer); };
        d.pref_path = [this] { return std::optional<fs::path>(dir / "low-end-mode.txt"); };
        d.machine = [] { return MachineProfile{16384, 8}; };
        d.launch = [] { return std::optional<bool>(false); };
        d.build_number = [this] { return build; };
        d.adapters = [this] { return adapters; };
        d.server_url = [] { return std::string("https://chat.example"); };
        register_core_commands(router, std::move(d));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Expects the name to be known and returns what the command answered. The lambda writes to a
    // local by reference, which works because the answer comes before dispatch returns. A command
    // that never answers gives the failure "no answer" instead of an empty optional.
    Outcome call(const std::string& name, Json args = Json::object(), std::string label = "main") {
        std::optional<Outcome> out;
        EXPECT_TRUE(router.dispatch(name, args, {label, nullptr}, [&](Outcome o) { out = o; }))
            << name;
        return out.value_or(Outcome::fail("no answer"));
    }
};

}  // namespace

TEST_F(Fixture, SimpleAnswers) {
    EXPECT_EQ(call("is_app_store").value(), false);
    EXPECT_EQ(call("default_server_url").value(), "https://chat.example");
    EXPECT_EQ(call("os_perf_tier").value(), "modern");
    // The same command now answers differently because the dependency reads build on each call.
    // Without a build number the tier was "modern".
    build = "9600";
    EXPECT_EQ(call("os_perf_tier").value(), "legacy");
    // Compared as text, so the order of the keys and the compact form count. The pref is "auto"
    // since no file has been written, and 16384 MiB with 8 cores is not detected as low-end.
    EXPECT_EQ(
        call("low_end_info").value_text(),
        R"({"active":false,"pref":"auto","detected":false,"launchActive":false,"ramMb":16384,"cores":8})");
}

TEST_F(Fixture, SetLowEndPrefErrors) {
    EXPECT_NE(call("set_low_end_pref", {{"pref", 1}}).error().find("invalid args `pref`"),
              std::string::npos);
    // The number above fails the table's type check; "ON" passes that and is refused by the
    // command for its value.
    EXPECT_EQ(call("set_low_end_pref", {{"pref", "ON"}}).error(), "invalid pref");
    EXPECT_TRUE(call("set_low_end_pref", {{"pref", "on"}}).is_ok());
    // The command wrote the file in dir and low_end_info read it back. launchActive stays false
    // because it comes from the launch dependency, not from the file.
    EXPECT_EQ(call("low_end_info").value()["active"], true);
    EXPECT_EQ(call("low_end_info").value()["launchActive"], false);
}

TEST_F(Fixture, ShowMainWindow) {
    // A missing main window is no error: the answer is null and no window operation is made.
    EXPECT_TRUE(call("show_main_window").value().is_null());  // no main window yet
    EXPECT_TRUE(windows.calls.empty());
    windows.windows.insert("main");
    // The call comes from room-A, yet the log below names main in each step.
    EXPECT_TRUE(call("show_main_window", Json::object(), "room-A").value().is_null());
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main",
                                                       "top main off"}));
}

TEST_F(Fixture, QuitCommands) {
    call("quit_app", Json::object(), "room-A");
    // The quit callback receives exit code 0, also when a window other than main asks.
    EXPECT_EQ(quits, std::vector<int>{0});
    EXPECT_EQ(call("confirm_quit").value(), true);
    // ask_quit passes this field on, so a refusal comes back as the value false and not as an
    // error.
    quit_answer = false;
    EXPECT_EQ(call("confirm_quit").value(), false);
}

// The page sends no label. The one in the call context picks the window, which is then both
// recorded in pinned and raised; unpinning removes the record again.
TEST_F(Fixture, SetWindowPinnedActsOnTheCaller) {
    windows.windows = {"cam-R-1"};
    EXPECT_TRUE(call("set_window_pinned", {{"pinned", true}}, "cam-R-1").value().is_null());
    EXPECT_EQ(pinned.labels(), std::vector<std::string>{"cam-R-1"});
    EXPECT_EQ(windows.calls, std::vector<std::string>{"top cam-R-1 on"});
    EXPECT_NE(
        call("set_window_pinned", {{"pinned", "yes"}}, "cam-R-1").error().find("invalid args"),
        std::string::npos);
    call("set_window_pinned", {{"pinned", false}}, "cam-R-1");
    EXPECT_TRUE(pinned.labels().empty());
}

TEST_F(Fixture, CreateSecondaryWindow) {
    // These options are well formed, so the call gets as far as the command's own refusal. The
    // malformed ones below fail earlier, with an argument error.
    EXPECT_EQ(
        call("create_secondary_window",
             {{"options", {{"label", "x"}, {"url", "index.html"}, {"width", 300}, {"title", "T"}}}})
            .error(),
        "create_secondary_window: not a secondary macOS instance");
    // In turn: no options at all, options that are not an object, a width of the wrong type, and
    // an unknown setting, which is refused and not ignored.
    for (Json bad : {Json::object(), Json{{"options", 5}}, Json{{"options", {{"width", "wide"}}}},
                     Json{{"options", {{"nosuchsetting", true}}}}}) {
        auto err = call("create_secondary_window", bad).error();
        EXPECT_NE(err.find("invalid args `options`"), std::string::npos)
            << bad.dump() << " " << err;
    }
}

TEST_F(Fixture, MacAddresses) {
    // Three adapters give one address. The all-zero one is left out, and the 8-byte one, which
    // begins with the same six bytes as the last, adds no second entry.
    adapters = {{0, 0, 0, 0, 0, 0},
                {0x0a, 0xb1, 0x2c, 0xd3, 0x4e, 0xf5, 0x99, 0x98},
                {0x0a, 0xb1, 0x2c, 0xd3, 0x4e, 0xf5}};
    EXPECT_EQ(call("get_mac_addresses").value(), Json({"0A:B1:2C:D3:4E:F5"}));
    adapters.clear();
    // Without adapters the answer is an empty array, not null.
    EXPECT_EQ(call("get_mac_addresses").value(), Json::array());
}

TEST(MacAddresses, Formatting) {
    std::vector<std::vector<std::uint8_t>> ten;
    // The ten addresses differ in their last byte, so none is dropped as a duplicate. The list
    // stops at eight and keeps the first ones in their order, 01 to 08.
    for (std::uint8_t i = 1; i <= 10; ++i) ten.push_back({0x02, 0, 0, 0, 0, i});
    auto list = format_mac_addresses(ten);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list.front(), "02:00:00:00:00:01");
    EXPECT_EQ(list.back(), "02:00:00:00:00:08");
    // Short addresses count the missing bytes as zero.
    EXPECT_EQ(format_mac_addresses({{0xab, 0xcd}}), std::vector<std::string>{"AB:CD:00:00:00:00"});
    // Neither an empty address nor one whose first six bytes are zero is listed, even with a
    // seventh byte that is not.
    EXPECT_TRUE(format_mac_addresses({{}, {0, 0, 0, 0, 0, 0, 1}}).empty());
}

TEST(ServerUrl, OverridesAccepted) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1:8787", true},
        {"http://localhost:8787", true},
        {"http://[::1]:9", true},
        {"https://chat.example.org", true},
        {"https://chat.example.org:8443", true},
        {"http://chat.example.org", false},
        {"http://127.0.0.1:8787/", false},
        {"https://chat.example.org/path", false},
        {"http://127.0.0.1.evil.com", false},
        {"ftp://127.0.0.1", false},
        {"", false},
    };
    // Plain http is accepted for loopback hosts, while https may name another host and port. A
    // path is refused, even a single slash. The host is compared whole, since "127.0.0.1.evil.com"
    // begins like a loopback address.
    for (const auto& c : cases) EXPECT_EQ(server_url_override_allowed(c.url), c.ok) << c.url;
}

TEST(WindowDescription, MainEntry) {
    WindowDescription d;
    // An empty string means the entry was parsed; otherwise the result is the error text and the
    // checks below would read an unfilled description.
    ASSERT_EQ(parse_window_description(main_window_entry(), d), "");
    EXPECT_EQ(d.label, "main");
    EXPECT_EQ(d.url, "index.html");
    EXPECT_EQ(d.width, 384);
    EXPECT_EQ(d.height, 488);
    EXPECT_EQ(d.min_width, 320);
    EXPECT_EQ(d.min_height, 400);
    EXPECT_TRUE(d.center && d.transparent && d.minimizable && d.closable && d.focus);
    EXPECT_FALSE(d.resizable || d.maximizable || d.decorations || d.shadow || d.visible);
    EXPECT_FALSE(d.background_throttling);
    EXPECT_EQ(d.theme, "light");
}
