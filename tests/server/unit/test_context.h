/*
 * Builds the server's core services around a temporary directory, so that tests can call services
 * and handlers directly. The constructor makes the services in order of dependency, lets the
 * features register, and then runs the migrations they registered; the destructor takes the
 * services down in reverse. The services share one database, hub and clock, so a test that
 * advances the fake clock moves time for them all.
 */
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <random>

#include "common/clock.h"
#include "common/log.h"
#include "core/accounts.h"
#include "core/config.h"
#include "core/context.h"
#include "core/core.h"
#include "features/accounts/accounts.h"
#include "realtime/socket_host.h"

namespace zc::test {

// A fresh database file and the core services over it, as the server wires them.
struct TestContext {
    std::filesystem::path dir;
    Config config;
    FakeClock clock;
    boost::asio::io_context loop{1};
    boost::asio::thread_pool pool{1};
    // Held by pointer because the database path is known only inside the constructor, and so that
    // the destructor can choose the order in which services go.
    std::unique_ptr<Database> db;
    Hub hub;
    std::unique_ptr<ServerSettings> settings;
    std::unique_ptr<Accounts> accounts;
    FeatureRegistry registry;
    // These tests open no socket connection.
    struct NoSockets final : SocketHost {
        // Both references point to members declared before sockets, so they are valid when it is
        // built.
        boost::asio::io_context& loop_;
        Hub& hub_;
        NoSockets(boost::asio::io_context& l, Hub& h) : loop_(l), hub_(h) {}
        std::variant<Admission, std::string> admit(const json&) override {
            return std::string("No sockets here");
        }
        void connected(const SocketInfo&) override {}
        void disconnected(const SocketInfo&) override {}
        bool dispatch(SocketEvent&) override { return false; }
        EngineLimits limits() const override { return {}; }
        boost::asio::io_context& loop() override { return loop_; }
        Hub& hub() override { return hub_; }
    } sockets{loop, hub};
    std::unique_ptr<ServerContext> ctx;

    TestContext() {
        set_log_quiet(true);
        // The random suffix keeps contexts that exist at the same time from sharing a database
        // file.
        dir = std::filesystem::temp_directory_path() /
              ("zc-test-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir / "uploads");
        config.db_path = dir / "test.db";
        config.uploads_dir = dir / "uploads";
        db = std::make_unique<Database>(config.db_path);
        settings = std::make_unique<ServerSettings>(*db, hub);
        accounts = std::make_unique<Accounts>(*db, clock);
        ctx = std::make_unique<ServerContext>(ServerContext{config, *db, hub, *settings, *accounts,
                                                            clock, loop, pool, registry, sockets});
        // Registration fills the registry that migrate reads, so it has to come first. A feature
        // registered later needs another migrate call, as RoomFixture makes.
        register_core(registry, *ctx);
        register_accounts(registry, *ctx);
        db->migrate(registry.migrations());
    }
    ~TestContext() {
        // Work left in the pool may still use the services, so it is finished first. The database
        // goes last and is closed before its directory is removed.
        pool.join();
        ctx.reset();
        accounts.reset();
        settings.reset();
        db.reset();
        // With an error code remove_all reports a failure without throwing, which in a destructor
        // would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A user with a cheap stand-in hash; tests of sign-in hash for real.
    std::int64_t make_user(const std::string& name, const std::string& role = "user") {
        // std::get throws when create_user returned an error text, so a refused or duplicate name
        // stops the test here.
        return std::get<std::int64_t>(accounts->create_user(name, "not-a-hash", role));
    }
};

}  // namespace zc::test
