// zorvchat-server: the chat server. Run `zorvchat-server --help` for flags and commands.
#include <sodium.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/install.h"
#include "app/options.h"
#include "common/log.h"
#include "core/accounts.h"
#include "core/config.h"
#include "core/context.h"
#include "core/core.h"
#include "core/socket_host.h"
#include "features/accounts/accounts.h"
#include "net/cors.h"
#include "net/router.h"
#include "net/server.h"

using namespace zc;

namespace {

// Members are built from top to bottom and destroyed in reverse, so their order matters: config
// comes first because pool and db are initialised from it, and settings and accounts follow the db
// they are given. sockets and ctx refer to each other, so sockets is handed ctx before ctx is
// constructed and must not use it until then.
struct Runtime {
    Config config;
    SystemClock clock;
    boost::asio::io_context loop{1};
    boost::asio::thread_pool pool;
    Database db;
    Hub hub;
    ServerSettings settings{db, hub};
    Accounts accounts{db, clock};
    FeatureRegistry registry;
    CoreSocketHost sockets{ctx};
    ServerContext ctx{config, db, hub, settings, accounts, clock, loop, pool, registry, sockets};

    explicit Runtime(Config c)
        : config(std::move(c)),
          pool(static_cast<std::size_t>(pool_threads(config))),
          db(config.db_path) {
        install_features(registry, ctx);
        auto applied = db.migrate(registry.migrations());
        if (!applied.empty()) log_info("migrations applied", {{"ids", applied}});
    }
    // Waits for queued work before the members go away. pool is declared above db, so without the
    // join db would be destroyed while pool threads could still be using it.
    ~Runtime() { pool.join(); }
};

// The password comes through standard input rather than a flag, which keeps it out of the process
// list. Exit status 2 means that no password was given, 1 that the account was refused.
int add_user(Runtime& rt, const CommandArgs& args) {
    std::string password;
    if (!std::getline(std::cin, password) || password.empty()) {
        std::fprintf(stderr, "add-user: give the password on the first line of standard input\n");
        return 2;
    }
    auto made = rt.accounts.create_user(args.username, Accounts::hash_password(password),
                                        args.admin ? "admin" : "user");
    if (auto* err = std::get_if<std::string>(&made)) {
        std::fprintf(stderr, "add-user: %s\n", err->c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(std::get<std::int64_t>(made)));
    return 0;
}

int ban_user(Runtime& rt, const CommandArgs& args) {
    // The flag is inverted: without --unban the row gets banned = 1. The reason is overwritten
    // either way, so an unban without --reason clears the old text.
    rt.db.exec("UPDATE users SET banned = ?, ban_reason = ? WHERE username = ?", !args.unban,
               args.reason, args.username);
    if (rt.db.changes() == 0) {
        std::fprintf(stderr, "ban-user: no user %s\n", args.username.c_str());
        return 1;
    }
    return 0;
}

int serve(Runtime& rt, const std::string& port_file) {
    std::error_code ec;
    std::filesystem::create_directories(rt.config.uploads_dir, ec);
    bootstrap_admin(rt.ctx);
    if (rt.config.seed_demo) seed_demo(rt.ctx);

    OriginPolicy origins(rt.config);
    Router router(rt.registry, rt.accounts);
    HttpServer server(rt.ctx, router, origins);
    server.start();
    log_info("listening", {{"host", rt.config.listen_host},
                           {"port", server.port()},
                           {"tls", rt.config.tls_cert.has_value()},
                           {"db", rt.config.db_path.string()}});
    // The port is asked from the server because a configured 0 lets the system choose one. The
    // temporary stream is closed at the end of its statement, before the rename, so a reader
    // waiting for the file does not find it half written.
    if (!port_file.empty()) {
        const auto tmp = port_file + ".tmp";
        std::ofstream(tmp) << server.port() << "\n";
        std::filesystem::rename(tmp, port_file, ec);
    }
    watch_operator_changes(rt.ctx);
    boost::asio::signal_set signals(rt.loop, SIGINT, SIGTERM);
    signals.async_wait([&rt](boost::system::error_code, int) {
        log_info("stopping");
        rt.loop.stop();
    });
    // Blocks until the signal handler stops the loop; the server, router and origins are then
    // destroyed before rt, whose parts they were given.
    rt.loop.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "libsodium failed to start\n");
        return 1;
    }
    auto parsed = parse_command_line(argc, argv);
    if (auto* err = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "%s\n", err->c_str());
        return 2;
    }
    auto& cmd = std::get<CommandLine>(parsed);
    if (cmd.command == "help") {
        std::fputs(usage_text(), stdout);
        return 0;
    }
    set_log_quiet(cmd.config.quiet);
    try {
        // Built for operator commands as well as for serve, so add-user works on a fresh database
        // too: the migrations have run by then.
        Runtime rt(cmd.config);
        if (cmd.command == "add-user") return add_user(rt, cmd.args);
        if (cmd.command == "ban-user") return ban_user(rt, cmd.args);
        if (cmd.command == "set-setting") {
            rt.settings.set(cmd.args.key, cmd.args.value);
            return 0;
        }
        return serve(rt, cmd.port_file);
    } catch (const std::exception& e) {
        log_error("fatal", {{"error", e.what()}});
        return 1;
    }
}
