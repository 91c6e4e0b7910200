#include "commands/platform_commands.h"

#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "core/command_table.h"
#include "core/host_context.h"
#include "core/origin.h"
#include "core/remote_input_gate.h"
#include "core/shared_state.h"
#include "platform/image_saver.h"
#include "platform/input_injector.h"
#include "platform/login_lock.h"
#include "platform/reveal.h"
#include "platform/system_settings.h"

namespace zc {
namespace fs = std::filesystem;
using namespace zc::platform;

namespace {

template <class T>
Outcome answer(const Result<T>& r, Json value) {
    return r ? Outcome::ok(std::move(value)) : Outcome::fail(r.error());
}

HttpSettings http_settings(const PlatformSettings& s) {
    HttpSettings http;
    http.ca_file = s.ca_file;
    http.user_agent = "ZorvChat/4.7.1";
    for (const auto& url : s.server_urls) {
        if (auto parts = parse_http_url(url))
            http.trusted_local_hosts.push_back(parts->host + ":" + parts->port);
    }
    return http;
}

bool is_own_page(QWebEnginePage* page) {
    return is_app_url(page->url().toString(QUrl::FullyEncoded).toStdString());
}

// The chat server the sign-in screen's server change stored in the calling window's storage,
// read from our own page only; nothing when there is none or the page does not answer soon.
// Called off the GUI thread.
std::optional<std::string> chosen_server(HostContext& host, const std::string& label) {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    host.post_to_gui([&host, label, answer] {
        QWebEnginePage* page = host.page_of(label);
        if (!page || !is_own_page(page)) return answer->set_value(std::nullopt);
        page->runJavaScript(
            QStringLiteral("localStorage.getItem('zorvchat_server_url')"),
            [answer](const QVariant& v) {
                const QString url = v.toString();
                answer->set_value(url.isEmpty() ? std::nullopt : std::optional(url.toStdString()));
            });
    });
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// One injector per host, opened on first use on the GUI thread, released when idle.
struct InputSession {
    std::unique_ptr<InputInjector> injector;
    std::unique_ptr<QTimer> idle;
    std::chrono::milliseconds idle_after{8000};

    Status inject(const RemoteInputEvent& event) {
        if (!injector) {
            auto opened = InputInjector::open();
            if (!opened) return Error{opened.error()};
            injector = std::move(opened.value());
        }
        Status s = injector->inject(event);
        if (injector->holds_anything()) arm_idle_release();
        return s;
    }

    // The session ended: nothing stays pressed.
    void release() {
        if (idle) idle->stop();
        if (injector) injector->release_all();
    }

    void arm_idle_release() {
        if (!idle) {
            idle = std::make_unique<QTimer>();
            idle->setSingleShot(true);
            QObject::connect(idle.get(), &QTimer::timeout, [this] {
                if (injector) injector->release_all();
            });
        }
        idle->start(int(idle_after.count()));
    }
};

}  // namespace

void register_platform_commands(CommandTable& router, HostContext& host,
                                PlatformSettings settings) {
    // The login lock is shared host state: one per process, released when the state goes.
    SessionLock* lock = host.state().get<SessionLock>();
    if (!lock) {
        lock = &host.state().manage<SessionLock>([&host]() -> Result<fs::path> {
            const fs::path base = host.paths().roaming_data;
            if (base.empty()) return error("The application data folder could not be resolved");
            return base;
        });
    }

    // acquire_login_lock: username (string). Answers true when this copy now holds the
    // name's lock, false when another copy holds it; error "Invalid username".
    router.add_sync("acquire_login_lock", {{"username", ArgType::String}},
                    [lock](const Args& args, const CallContext&) {
                        auto taken = lock->acquire(args.str("username"));
                        return taken ? Outcome::ok(*taken) : Outcome::fail(taken.error());
                    });
    // release_login_lock: no arguments. Lets the held lock go; answers null.
    router.add_sync("release_login_lock", {}, [lock](const Args&, const CallContext&) {
        lock->release();
        return Outcome::ok(nullptr);
    });

    std::shared_ptr<CredentialStore> store =
        settings.make_credential_store
            ? std::shared_ptr<CredentialStore>(settings.make_credential_store())
            : std::make_shared<SecretServiceStore>();
    // get_saved_password: username (string). Answers the saved password or null; the
    // keyring's error text.
    router.add_sync("get_saved_password", {{"username", ArgType::String}},
                    [store](const Args& args, const CallContext&) {
                        auto found = store->get(args.str("username"));
                        if (!found) return Outcome::fail(found.error());
                        return found->has_value() ? Outcome::ok(**found) : Outcome::ok(nullptr);
                    });
    // save_saved_password: username, password (strings). Answers null; the keyring's error.
    router.add_sync(
        "save_saved_password", {{"username", ArgType::String}, {"password", ArgType::String}},
        [store](const Args& args, const CallContext&) {
            return answer(store->set(args.str("username"), args.str("password")), nullptr);
        });
    // delete_saved_password: username (string). Answers null, also when none was saved.
    router.add_sync("delete_saved_password", {{"username", ArgType::String}},
                    [store](const Args& args, const CallContext&) {
                        return answer(store->remove(args.str("username")), nullptr);
                    });

    const HttpSettings http = http_settings(settings);
    auto reveal = settings.reveal ? settings.reveal : reveal_in_file_manager;
    // save_image_to_downloads (task): url (string, http or https). Answers the saved file's
    // full path; errors "Unsupported image URL", "Download failed (404 Not Found)", I/O.
    router.add_task(
        "save_image_to_downloads", {{"url", ArgType::String}},
        [&host, http, reveal](Args args, CallContext call, Resolver done) {
            ImageSaverConfig config;
            config.http = http;
            // The server chosen on the sign-in screen (after its administrator check) is trusted
            // as well, even on loopback or the local network.
            if (auto chosen = chosen_server(host, call.window_label))
                if (auto parts = parse_http_url(*chosen))
                    config.http.trusted_local_hosts.push_back(parts->host + ":" + parts->port);
            config.reveal = reveal;
            config.folder = [&host]() -> Result<fs::path> {
                if (!host.paths().downloads.empty()) return host.paths().downloads;
                if (const char* home = std::getenv("HOME"); home && *home == '/')
                    return fs::path(home);
                return error("Neither the Downloads folder nor the home folder could be resolved");
            };
            auto saved = save_image_to_downloads(args.str("url"), config);
            // A path that is not valid UTF-8 is answered with replacement characters.
            done(saved ? Outcome::ok(QString::fromStdString(saved->string()).toStdString())
                       : Outcome::fail(saved.error()));
        });

    // download_and_install_update (task): url (string). Sends "update-download-progress"
    // {downloaded, total, percent} while downloading, checks the signature, starts the
    // installer and ends the process without an answer; errors "Invalid update URL",
    // "Download failed (...)", the signature's or I/O error.
    router.add_task(
        "download_and_install_update", {{"url", ArgType::String}},
        [&host, http, key = settings.update_key, launch = settings.launch_installer](
            Args args, CallContext, Resolver done) {
            UpdaterConfig config;
            config.http = http;
            config.key = key;
            config.launch = launch;
            config.temp_root = host.paths().temp;
            config.progress = [&host](const UpdateDownloadProgress& p) {
                host.emit_to_all(
                    "update-download-progress",
                    Json{{"downloaded", p.downloaded}, {"total", p.total}, {"percent", p.percent}});
            };
            auto started = download_and_start_update(args.str("url"), config);
            if (!started) return done(Outcome::fail(started.error()));
            // The installer replaces this program, so the page gets no answer.
            host.request_quit(0);
        });

    // grant_media_permissions (task): origin (string, the page's own). Lets the calling
    // window capture microphone and camera for it; answers true, false when the window no
    // longer shows our page; errors for another origin or a caller without a web view.
    router.add_task("grant_media_permissions", {{"origin", ArgType::String}},
                    [&host](Args args, CallContext call, Resolver done) {
                        const std::string origin = args.str("origin");
                        // Only our own pages may capture without asking; a page passing some
                        // other origin (a frame it embeds, a remote site) gets nothing.
                        if (!is_app_origin(origin))
                            return done(Outcome::fail(
                                "Media permissions are only granted to ZorvChat's own pages"));
                        host.post_to_gui([&host, label = call.window_label, origin, done] {
                            QWebEnginePage* page = host.page_of(label);
                            if (!page)
                                return done(Outcome::fail("The calling window has no web view"));
                            if (!is_own_page(page)) return done(Outcome::ok(false));
                            done(Outcome::ok(host.grant_media(label, origin)));
                        });
                    });

    auto input = std::make_shared<InputSession>();
    input->idle_after = settings.input_idle_release;
    // Input reaches the desktop only inside a session the user opened with a click in the
    // calling window; its end (however it comes) lets go of every held key and button.
    RemoteInputGate& gate = host.state().manage_once<RemoteInputGate>();
    gate.on_end([weak = std::weak_ptr<InputSession>(input)] {
        if (auto i = weak.lock()) i->release();
    });
    // begin_remote_input: no arguments. Opens the calling window's remote-control session, right
    // after the user's click on Accept there; answers the shared screen {x, y, width, height}
    // in the pixels inject_input_event takes (true when unknown). Errors "Remote control starts
    // only from your click on Accept in this window", "Another window is already being controlled".
    router.add_sync("begin_remote_input", {}, [&gate, &host](const Args&, const CallContext& call) {
        if (auto why = gate.begin(call.window_label)) return Outcome::fail(*why);
        const auto area = host.shared_screen();
        if (!area) return Outcome::ok(true);
        return Outcome::ok(
            Json{{"x", area->x}, {"y", area->y}, {"width", area->width}, {"height", area->height}});
    });
    // end_remote_input: no arguments. Ends the calling window's session, releasing every held
    // key and button; answers null (also when none was open).
    router.add_sync("end_remote_input", {}, [&gate](const Args&, const CallContext& call) {
        gate.end(call.window_label);
        return Outcome::ok(nullptr);
    });
    // inject_input_event: event (a remote input event: kind, x, y, button, key, deltaY).
    // Answers null; the reader's or the input layer's error text, or "No remote control session
    // is open in this window" (nothing is injected then).
    router.add_sync(
        "inject_input_event", {{"event", ArgType::Any}},
        [input, &gate](const Args& args, const CallContext& call) {
            auto event = parse_remote_input_event(args.json("event"));
            if (!event) return Outcome::fail(event.error());
            if (!gate.live_for(call.window_label))
                return Outcome::fail("No remote control session is open in this window");
            return answer(input->inject(*event), nullptr);
        });
    // accessibility_trusted: no arguments. Answers true.
    router.add_sync("accessibility_trusted", {},
                    [](const Args&, const CallContext&) { return Outcome::ok(true); });
    // open_accessibility_settings: no arguments. Answers null; nothing to open here.
    router.add_sync("open_accessibility_settings", {},
                    [](const Args&, const CallContext&) { return Outcome::ok(nullptr); });
    auto open_mic = settings.open_microphone_settings ? settings.open_microphone_settings
                                                      : platform::open_microphone_settings;
    // open_microphone_settings: no arguments; answers null once the desktop's sound
    // settings were started, or the error text the microphone dialog shows as it stands:
    // "No sound settings app was found. Install pavucontrol (PulseAudio Volume Control) or
    // open your desktop's sound settings." when none is installed.
    router.add_sync("open_microphone_settings", {}, [open_mic](const Args&, const CallContext&) {
        return answer(open_mic(), nullptr);
    });
}

}  // namespace zc
