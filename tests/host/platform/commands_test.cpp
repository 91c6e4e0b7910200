// The twelve platform commands through the real router, with a recording host.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "commands/platform_commands.h"
#include "core/command_table.h"
#include "core/host_context.h"
#include "core/remote_input_gate.h"
#include "core/shared_state.h"
#include "platform/login_lock.h"
#include "platform/system_settings.h"
#include "test_server.h"

using namespace zc;
namespace fs = std::filesystem;

namespace {

// In-memory password store, keyed by user name. The name broken stands for a keyring failure, so a
// test can follow a store error through to the command's answer.
class FakeStore final : public platform::CredentialStore {
public:
    platform::Result<std::optional<std::string>> get(const std::string& u) override {
        if (u == "broken") return platform::error("the keyring is locked");
        auto it = items.find(u);
        return it == items.end() ? std::optional<std::string>()
                                 : std::optional<std::string>(it->second);
    }
    platform::Status set(const std::string& u, const std::string& p) override {
        if (auto c = platform::check_password(p); !c) return c;
        items[u] = p;
        return platform::done();
    }
    platform::Status remove(const std::string& u) override {
        items.erase(u);
        return platform::done();
    }
    std::map<std::string, std::string> items;
};

// Host that records instead of acting: quitting only stores the code, and GUI work runs at once on
// the calling thread, so no event loop is needed.
class FakeHost final : public HostContext {
public:
    SharedState& state() override { return state_; }
    const AppPaths& paths() const override { return paths_; }
    void emit_to_all(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard l(m);
        events.emplace_back(event, payload);
    }
    void request_quit(int code) override { quit_code = code; }
    void post_to_gui(std::function<void()> fn) override { fn(); }
    // With no page for any window, grant_media_permissions stops at its missing web view error
    // even for an accepted origin.
    QWebEnginePage* page_of(const std::string&) override { return nullptr; }
    bool grant_media(const std::string&, const std::string&) override { return true; }

    SharedState state_;
    AppPaths paths_;
    std::mutex m;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::optional<int> quit_code;
};

struct Answer {
    bool ok;
    Json value;
    std::string error;
};

}  // namespace

// Fixture that registers the platform commands on a router over a temporary folder, a loopback
// HTTPS server and recording callbacks, so the installer and the microphone settings are only
// noted, not started. The callbacks capture this, which holds because router and host are members
// and go away with the fixture.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/zc-cmd-XXXXXX";
        dir = mkdtemp(t);
        host.paths_.roaming_data = dir / "data";
        host.paths_.downloads = dir / "Downloads";
        host.paths_.temp = dir / "tmp";
        fs::create_directories(host.paths_.temp);
        PlatformSettings s;
        s.server_urls = {"https://" + server.authority()};
        s.ca_file = server.ca_file().string();
        s.make_credential_store = [this] {
            auto st = std::make_unique<FakeStore>();
            // Ownership goes to the caller; the raw pointer lets tests look inside. It is null
            // until the factory has run and valid only while the new owner keeps the store.
            store = st.get();
            return st;
        };
        s.reveal = [](const fs::path&) {};
        s.open_microphone_settings = [this]() -> platform::Status {
            ++mic_settings_opened;
            return platform::done();
        };
        s.launch_installer = [this](const fs::path& f,
                                    const std::vector<std::string>&) -> platform::Status {
            launched = f;
            return platform::done();
        };
        // sodium_init answers 1 when already initialised, so anything from 0 up is success; it
        // must come before key generation.
        ASSERT_GE(sodium_init(), 0);
        // The public half goes to the updater settings and the secret half stays in the fixture to
        // sign test installers.
        crypto_sign_keypair(key.data(), secret);
        s.update_key = key;
        register_platform_commands(router, host, std::move(s));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Tasks run inline here, so every answer is in by the time dispatch returns.
    std::optional<Answer> call(const std::string& name, Json args,
                               const std::string& window = "main") {
        // Stays empty when the command never answers, which the update test relies on. The
        // callback writes to this local by reference, so it must not run after call has returned;
        // the inline router runs its tasks before then.
        std::optional<Answer> answer;
        const bool known = router.dispatch(name, args, CallContext{window, &host}, [&](Outcome o) {
            answer = Answer{o.is_ok(), o.value(), o.error()};
        });
        EXPECT_TRUE(known) << name;
        return answer;
    }

    TestServer server;
    fs::path dir;
    FakeHost host;
    CommandTable router{[](std::function<void()> f) { f(); }};
    FakeStore* store = nullptr;
    int mic_settings_opened = 0;
    std::optional<fs::path> launched;
    platform::PublicKey key{};
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
};

TEST_F(Commands, AllFourteenAreRegistered) {
    for (const char* name :
         {"acquire_login_lock", "release_login_lock", "get_saved_password", "save_saved_password",
          "delete_saved_password", "save_image_to_downloads", "download_and_install_update",
          "grant_media_permissions", "begin_remote_input", "end_remote_input", "inject_input_event",
          "accessibility_trusted", "open_accessibility_settings", "open_microphone_settings"})
        EXPECT_TRUE(router.has(name)) << name;
}

TEST_F(Commands, LoginLockAndPasswords) {
    EXPECT_EQ(call("acquire_login_lock", {{"username", "Alice"}})->value, true);
    // A lock already held is a normal answer of false, not an error; an unusable name gives an
    // error.
    EXPECT_EQ(call("acquire_login_lock", {{"username", "alice"}})->value, false);
    EXPECT_EQ(call("acquire_login_lock", {{"username", "!!!"}})->error, "Invalid username");
    EXPECT_FALSE(call("acquire_login_lock", {{"username", 5}})->ok);  // the shell's argument error
    ASSERT_NE(host.state().get<platform::SessionLock>(), nullptr);
    EXPECT_TRUE(host.state().get<platform::SessionLock>()->held());
    EXPECT_TRUE(call("release_login_lock", Json::object())->value.is_null());
    // Releasing leaves the SessionLock object in the shared state, so held() can still be asked.
    EXPECT_FALSE(host.state().get<platform::SessionLock>()->held());

    EXPECT_TRUE(call("get_saved_password", {{"username", "bob"}})->value.is_null());
    EXPECT_TRUE(
        call("save_saved_password", {{"username", "bob"}, {"password", "pw"}})->value.is_null());
    EXPECT_EQ(call("get_saved_password", {{"username", "bob"}})->value, "pw");
    EXPECT_FALSE(call("save_saved_password", {{"username", "bob"}})->ok);
    // 1281 characters is one over the limit of 1280.
    EXPECT_FALSE(
        call("save_saved_password", {{"username", "bob"}, {"password", std::string(1281, 'p')}})
            ->ok);
    EXPECT_EQ(call("get_saved_password", {{"username", "broken"}})->error, "the keyring is locked");
    EXPECT_TRUE(call("delete_saved_password", {{"username", "bob"}})->value.is_null());
    EXPECT_TRUE(call("delete_saved_password", {{"username", "bob"}})->value.is_null());
    EXPECT_TRUE(store->items.empty());
}

TEST_F(Commands, SaveImageAnswersThePath) {
    // The type parameter sets the content type the server answers with. The URL's name, cat, has
    // no extension, so image/gif supplies it and the file becomes cat.gif.
    server.put("img/cat", "GIF89a");
    auto saved =
        call("save_image_to_downloads", {{"url", server.https("/img/cat?type=image/gif")}});
    ASSERT_TRUE(saved->ok) << saved->error;
    EXPECT_EQ(saved->value, (host.paths_.downloads / "cat.gif").string());
    EXPECT_EQ(call("save_image_to_downloads", {{"url", server.https("/img/nope.png")}})->error,
              "Download failed (404 Not Found)");
    EXPECT_EQ(call("save_image_to_downloads", {{"url", "ftp://x/a.png"}})->error,
              "Unsupported image URL");
}

TEST_F(Commands, UpdateQuitsAfterStartingTheInstaller) {
    const std::string bytes(200 * 1024, 'u');
    // A detached signature has the fixed length crypto_sign_BYTES, so the length output can be
    // nullptr.
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         secret);
    server.put("up/setup.bin", bytes);
    server.put("up/setup.bin.sig", sig);
    auto answer = call("download_and_install_update", {{"url", server.https("/up/setup.bin")}});
    EXPECT_FALSE(answer.has_value());  // no answer: the process ends
    EXPECT_EQ(host.quit_code, std::optional<int>(0));
    ASSERT_TRUE(launched);
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back().first, "update-download-progress");
    EXPECT_EQ(host.events.back().second,
              (Json{{"downloaded", bytes.size()}, {"total", bytes.size()}, {"percent", 100}}));

    // Cleared so that the last check proves the failed updates below ask for no quit.
    host.quit_code.reset();
    EXPECT_EQ(call("download_and_install_update", {{"url", "file:///x"}})->error,
              "Invalid update URL");
    // The signature is fetched before the installer, so a wholly missing update is reported as a
    // missing signature.
    EXPECT_EQ(call("download_and_install_update", {{"url", server.https("/up/none.bin")}})->error,
              "The update's signature could not be downloaded: Download failed (404 Not Found)");
    EXPECT_FALSE(host.quit_code);
}

TEST_F(Commands, MediaAndInput) {
    EXPECT_FALSE(call("grant_media_permissions", {{"origin", "https://evil.example"}})->ok);
    EXPECT_EQ(call("grant_media_permissions", {{"origin", "zorvchat://app"}})->error,
              "The calling window has no web view");
    EXPECT_FALSE(call("grant_media_permissions", Json::object())->ok);

    EXPECT_EQ(call("accessibility_trusted", Json::object())->value, true);
    EXPECT_TRUE(call("open_accessibility_settings", Json::object())->value.is_null());
    EXPECT_TRUE(call("open_microphone_settings", Json::object())->value.is_null());
    EXPECT_EQ(mic_settings_opened, 1);

    // The array form of an event needs all six fields; this one has five and fails while being
    // parsed, before any session is looked at.
    EXPECT_EQ(call("inject_input_event", {{"event", Json::array({"move", 1, 2, nullptr, nullptr})}})
                  ->error,
              "invalid length 5, expected 6 fields");
    EXPECT_FALSE(call("inject_input_event", Json::object())->ok);
    // Nothing without a session; one opens right after the user's click in the same window.
    const auto move = Json{{"event", {{"kind", "move"}, {"x", 3}, {"y", 4}}}};
    EXPECT_EQ(call("inject_input_event", move)->error,
              "No remote control session is open in this window");
    EXPECT_FALSE(call("begin_remote_input", Json::object())->ok);
    // Stands for the user's click. Both the gesture and the session belong to room-a, so the same
    // event sent from main is still refused afterwards.
    host.state().get<RemoteInputGate>()->note_gesture("room-a");
    EXPECT_EQ(call("begin_remote_input", Json::object(), "room-a")->value, true);
    EXPECT_EQ(call("inject_input_event", move)->error,
              "No remote control session is open in this window");
    // Real injection needs an X display, so these two steps run only where DISPLAY is set.
    if (std::getenv("DISPLAY")) {
        EXPECT_TRUE(call("inject_input_event", move, "room-a")->value.is_null());
        EXPECT_TRUE(call("inject_input_event", {{"event", {{"kind", "click"}}}}, "room-a")
                        ->value.is_null());
    }
    EXPECT_TRUE(call("end_remote_input", Json::object(), "room-a")->value.is_null());
    EXPECT_FALSE(call("inject_input_event", move, "room-a")->ok);
}

// The real settings opener over a PATH the test controls.
TEST(CommandsSoundSettings, AnswersAnErrorWhenNoneIsInstalledAndStartsTheFirstFound) {
    // The process id keeps parallel runs apart. PATH is then reduced to this folder, which is
    // still empty, so the first call finds no mixer.
    const fs::path bin = fs::temp_directory_path() / ("zc-settings-" + std::to_string(::getpid()));
    fs::create_directories(bin);
    // Copied, since setenv may invalidate the pointer getenv returned.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);

    auto none = platform::open_microphone_settings();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), platform::no_sound_settings_error);

    const fs::path marker = bin / "started";
    const fs::path mixer = bin / "pavucontrol";
    {
        // The inner scope closes the script before it is started: Linux refuses to execute a file
        // that is open for writing.
        std::ofstream script(mixer);
        // Works with the reduced PATH because the shell is named by its full path and echo is
        // built in.
        script << "#!/bin/sh\necho \"$@\" > '" << marker.string() << "'\n";
    }
    fs::permissions(mixer, fs::perms::owner_all);
    EXPECT_TRUE(platform::open_microphone_settings());
    // The opener returns without waiting for the mixer, so poll for its marker for up to 2 seconds
    // (100 * 20 ms).
    for (int i = 0; i < 100 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream started(marker);
    std::string args;
    std::getline(started, args);
    EXPECT_EQ(args, "--tab=4");

    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(bin);
}
