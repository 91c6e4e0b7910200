#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zc {

// Settings of the process, from flags and environment (see `parse_config`).
struct Config {
    std::string listen_host = "127.0.0.1";
    unsigned short listen_port = 8787;
    std::filesystem::path db_path = "zorvchat.db";
    std::filesystem::path uploads_dir = "uploads";
    std::filesystem::path pages_dir;
    std::filesystem::path client_js_dir;  // the socket.io client served at /socket.io/socket.io.js
    std::string public_url;               // base URL the server is reached at, no trailing "/"
    std::vector<std::string> allowed_origins{"zorvchat://app"};
    bool allow_loopback_origins = true;  // any http://127.0.0.1:* or http://localhost:* page
    std::optional<std::filesystem::path> tls_cert;
    std::optional<std::filesystem::path> tls_key;
    std::int64_t ping_interval_ms = 25000;
    std::int64_t ping_timeout_ms = 20000;
    std::int64_t connect_timeout_ms = 45000;
    std::uint64_t max_payload = 1'000'000;   // bytes of one Engine.IO message
    std::int64_t header_timeout_ms = 10000;  // for a new connection's first request header
    std::uint64_t max_connections = 0;       // 0: what the descriptor limit leaves room for
    std::uint64_t max_connections_per_address = 256;  // 0: no limit
    std::uint64_t max_socket_queue_bytes = 4 << 20;   // unsent to one socket before it is dropped
    bool seed_demo = false;
    std::string admin_username = "admin";
    std::string admin_password;  // from ZC_ADMIN_PASSWORD; generated and printed once when empty
    int worker_threads = 0;      // the pool for slow work (hashing, file I/O); 0: one per core
    bool quiet = false;
    bool bench_events = false;  // the benchmark's room events (bench/server)
    // The request header in which a fronting proxy names the client's country (two letters);
    // empty when there is no such proxy, and then no sign-in counts as from another country.
    std::string country_header;
};

// The pool's size: the setting, or one thread per core (at least two).
inline int pool_threads(const Config& c) {
    if (c.worker_threads > 0) return c.worker_threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? static_cast<int>(cores) : 2;
}

}  // namespace zc
