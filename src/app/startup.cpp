#include "app/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <QApplication>
#include <QThreadPool>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/core_commands.h"
#include "core/app_config.h"
#include "core/app_paths.h"
#include "core/browser_args.h"
#include "core/instance_slot.h"
#include "core/low_end.h"
#include "core/pinned_windows.h"
#include "core/shared_state.h"
#include "shell/host_shell.h"
#include "shell/host_window.h"
#include "shell/instance_link.h"
#include "shell/scheme_handler.h"

#ifdef ZC_HAVE_PLATFORM_COMMANDS
#include "commands/platform_commands.h"
#endif

namespace zc {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int failsafe_ms = 12000;
constexpr int context_failure_exit = 101;

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "zorvchat: %s\n", text.c_str());
    std::fflush(stderr);
    std::exit(1);
}

void set_env(const char* name, const std::string& value) {
    if (::setenv(name, value.c_str(), 1) != 0)
        fatal(std::string("could not set ") + name + " to \"" + value +
              "\": " + std::strerror(errno));
}

struct ContextJob {
    const AssetTable* assets;
    AppContext context;
    std::string error;
};

void* context_thread_main(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    job->context = build_app_context(*job->assets, job->error);
    return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_thread(const AssetTable& assets) {
    ContextJob job{&assets, {}, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_bytes);
    pthread_t thread;
    if (pthread_create(&thread, &attr, context_thread_main, &job) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.error.empty()) {
        std::fprintf(stderr, "zorvchat: the application context could not be built: %s\n",
                     job.error.c_str());
        std::fflush(stderr);
        std::exit(context_failure_exit);
    }
    return job.context;
}

// Runs once the event loop is ready: instance slot, profile, main window, tray, fail-safe.
void setup(HostShell& shell, const AppContext& context, SharedState& state) {
    const AppPaths& paths = shell.paths();
    auto opt = [](const std::filesystem::path& p) {
        return p.empty() ? std::nullopt : std::optional<std::filesystem::path>(p);
    };
    const SlotClaim slot = claim_instance_slot(opt(paths.roaming_data));
    const auto lock_dir = paths.roaming_data / "instance-locks";
    if (slot.slot != 0 && !paths.roaming_data.empty() &&
        InstanceLink::ask_running_copies(lock_dir, slot.slot)) {
        std::fprintf(stderr, "zorvchat: brought the running copy's window forward\n");
        QCoreApplication::exit(0);
        return;
    }
    state.manage_once<SecondaryInstanceState>();
    shell.create_profile(plan_profile(slot.slot, opt(paths.local_data)));
    if (context.has_main_window) {
        QString err;
        if (!shell.create_window(context.main_window, err))
            fatal("error while building the main window: " + err.toStdString());
    }
    shell.create_tray();
    if (!paths.roaming_data.empty()) {
        auto* link = new InstanceLink(
            lock_dir, slot.slot,
            [&shell] {
                // Only a window the user cannot reach is brought forward; a copy whose window
                // is on screen runs beside the new one, each on its own slot.
                if (shell.has_tray() || !shell.windows().out_of_sight("main")) return false;
                restore_and_focus(shell.windows(), "main");
                return true;
            },
            &shell);
        link->listen();
    }
    shell.start_failsafe(failsafe_ms);
}

}  // namespace

int run(int argc, char** argv, const AssetTable& assets) {
    // Browser arguments first: the engine reads them once, when it starts.
    std::string browser_args(browser_args_base);
    const LowEndInfo low_end = low_end_state();
    store_launch_low_end(low_end.active);
    if (low_end.active) browser_args += browser_args_low_end;
    set_env(browser_args_variable, browser_args);
    const char* inherited = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Every window runs with background throttling off; the engine only offers that per process.
    std::string flags = chromium_flags(browser_args, ::geteuid() == 0, inherited ? inherited : "");
    flags +=
        " --disable-background-timer-throttling --disable-renderer-backgrounding"
        " --disable-backgrounding-occluded-windows";
    // Without a GPU (virtual machines, Xvfb) OpenGL would be Mesa's software rasterizer with
    // LLVM loaded into the host: about 45 MiB and slower frames than compositing without GL.
    // Qt Quick then draws with its software renderer and the engine composites in software;
    // pages lose only WebGL, whose users fall back to their CPU paths. Settings the user made
    // in the environment stand.
    if (!gpu_render_node_usable()) {
        flags += " --disable-gpu";
        if (!std::getenv("QT_XCB_GL_INTEGRATION")) set_env("QT_XCB_GL_INTEGRATION", "none");
        if (!std::getenv("QT_QUICK_BACKEND")) set_env("QT_QUICK_BACKEND", "software");
    }
    set_env("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    if (!std::getenv("QT_QPA_PLATFORM")) set_env("QT_QPA_PLATFORM", "xcb");
    // The engine's debugging port can run script in our pages, and so reach every host
    // command: it may listen on this machine's loopback only.
    if (const char* dbg = std::getenv("QTWEBENGINE_REMOTE_DEBUGGING");
        dbg && !remote_debugging_allowed(dbg)) {
        std::fprintf(stderr, "zorvchat: ignoring QTWEBENGINE_REMOTE_DEBUGGING=%s (loopback only)\n",
                     dbg);
        ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    }

    register_app_scheme();
    const AppContext context = build_context_on_thread(assets);

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(product_name));
    QApplication::setApplicationVersion(QString::fromLatin1(app_version));
    QApplication::setOrganizationDomain(QStringLiteral("zorvchat.native"));
    QApplication::setWindowIcon(QIcon(QString::fromStdString(context.icon_path)));
    QApplication::setQuitOnLastWindowClosed(false);

    SharedState state;
    auto* pool = QThreadPool::globalInstance();
    CommandTable router([pool](std::function<void()> task) { pool->start(std::move(task)); });
    int code = 0;
    {
        HostShell shell(context, state, router);
#ifdef ZC_HAVE_PLATFORM_COMMANDS
        // Registers the login lock state first, then its commands.
        register_platform_commands(router, shell);
#endif
        auto& pinned = state.manage<PinnedWindows>();
        CoreCommandDeps deps;
        deps.windows = &shell.windows();
        deps.pinned = &pinned;
        deps.quit = [&shell](int c) { shell.request_quit(c); };
        deps.ask_quit = [&shell](std::function<void(bool)> done) {
            shell.ask_quit(std::move(done));
        };
        deps.secondary_state_present = [&state] {
            auto* s = state.get<SecondaryInstanceState>();
            return s && s->present;
        };
        register_core_commands(router, std::move(deps));

        QTimer::singleShot(0, &shell, [&] { setup(shell, context, state); });
        code = app.exec();
        if (shell.exit_code() != 0) code = shell.exit_code();
        pool->waitForDone(500);
    }
    return code;
}

}  // namespace zc
