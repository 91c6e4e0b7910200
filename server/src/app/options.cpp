/*
 * Turns the environment and the argument list into one CommandLine, or into an error text that
 * main prints before exiting with status 2. parse_command_line sets the built-in paths, applies
 * the environment, then the flags on top, and checks the rules that span several settings only at
 * the end, when the sources have been merged. The small number and address parsers report failure
 * through a bool and leave their target untouched in that case, so the caller picks the message.
 */
#include "app/options.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "common/text.h"

namespace zc {
namespace {

// Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:8787" gives the
// host "[::1]", stripped to "::1", and the port 8787. Both config fields are written only after
// the checks have passed.
bool parse_listen(const std::string& v, Config& c) {
    const auto colon = v.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = v.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    const long port = std::strtol(v.c_str() + colon + 1, &end, 10);
    if (host.empty() || *end != '\0' || port < 0 || port > 65535) return false;
    c.listen_host = host;
    c.listen_port = static_cast<unsigned short>(port);
    return true;
}

// Accepts a decimal number that fills the whole text and is at least min, so "50ms" fails at the
// m. The test for empty text is needed because strtoll reads it as 0 and leaves end at the
// terminator.
bool parse_number(const std::string& v, std::int64_t& out, std::int64_t min) {
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < min) return false;
    out = n;
    return true;
}

// Empty items are dropped, so "a,,b" gives a and b, and empty text gives an empty list. Blanks
// around an item are kept.
std::vector<std::string> split_list(const std::string& v) {
    std::vector<std::string> out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

std::string trim_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

// A string literal, so the pointer stays valid for the whole run. The flags and defaults in it are
// written by hand and have to be kept in step with parse_command_line and Config.
const char* usage_text() {
    return "usage: zorvchat-server [command] [flags]\n"
           "commands:\n"
           "  serve (default)          run the server\n"
           "  add-user --username NAME [--admin]   create a user; password on stdin\n"
           "  ban-user --username NAME [--reason TEXT] [--unban]\n"
           "  set-setting KEY VALUE    store a server setting\n"
           "flags (environment in brackets):\n"
           "  --listen HOST:PORT       [ZC_LISTEN] default 127.0.0.1:8787; port 0 picks one\n"
           "  --db PATH                [ZC_DB] SQLite file\n"
           "  --uploads DIR            [ZC_UPLOADS] uploaded files\n"
           "  --public-url URL         [ZC_PUBLIC_URL] base URL clients reach the server at\n"
           "  --allow-origin ORIGIN    [ZC_ALLOWED_ORIGINS, comma list] besides zorvchat://app\n"
           "  --no-loopback-origins    refuse http://127.0.0.1:* and http://localhost:* pages\n"
           "  --tls-cert PEM --tls-key PEM   [ZC_TLS_CERT, ZC_TLS_KEY] serve HTTPS and WSS\n"
           "  --pages DIR              the server's own pages\n"
           "  --country-header NAME    [ZC_COUNTRY_HEADER] the header in which a fronting proxy\n"
           "                           names the client's country (sign-ins from another\n"
           "                           country than the account's send DMs encrypted)\n"
           "  --ping-interval MS --ping-timeout MS --connect-timeout MS --max-payload BYTES\n"
           "  --header-timeout MS      time a new connection has to send its first request\n"
           "  --max-connections N      open connections in all (default: what the descriptor\n"
           "                           limit leaves room for)\n"
           "  --max-connections-per-address N   from one peer address (default 256, 0: no\n"
           "                           limit; raise it behind a reverse proxy)\n"
           "  --workers N              threads for slow work (password hashing, files); default: "
           "one\n"
           "                           per core\n"
           "  [ZC_IO_THREADS]          threads for socket reads and writes; 0 keeps them on\n"
           "                           the event loop; default a third of the processors, 1 to 4\n"
           "  --seed-demo              create the demo community on first run\n"
           "  --port-file PATH         write the bound port there once listening\n"
           "  --quiet                  log warnings and errors only\n"
           "  --bench-events           enable the benchmark's room events (never in production)\n"
           "  [ZC_ADMIN_USERNAME, ZC_ADMIN_PASSWORD] the administrator made on first run;\n"
           "  without a password one is generated and printed once\n";
}

std::variant<CommandLine, std::string> parse_command_line(int argc, char** argv) {
    CommandLine cl;
    Config& c = cl.config;
    c.pages_dir = ZC_DEFAULT_PAGES_DIR;
    // Goes two levels up from the default pages directory: /a/b/c gives
    // /a/node_modules/socket.io-client/dist. It is worked out from the built-in path, so --pages
    // does not move it.
    c.client_js_dir = std::filesystem::path(ZC_DEFAULT_PAGES_DIR).parent_path().parent_path() /
                      "node_modules/socket.io-client/dist";
    // An unset variable and an empty one look the same to the code below, so setting a variable to
    // nothing keeps the default.
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    if (auto v = env("ZC_LISTEN"); !v.empty() && !parse_listen(v, c))
        return "ZC_LISTEN must be HOST:PORT";
    if (auto v = env("ZC_DB"); !v.empty()) c.db_path = v;
    if (auto v = env("ZC_UPLOADS"); !v.empty()) c.uploads_dir = v;
    if (auto v = env("ZC_PUBLIC_URL"); !v.empty()) c.public_url = trim_slash(v);
    // Origins add up instead of being replaced: --allow-origin appends to this same list, so a
    // flag cannot remove an origin given here.
    for (const auto& o : split_list(env("ZC_ALLOWED_ORIGINS"))) c.allowed_origins.push_back(o);
    if (auto v = env("ZC_TLS_CERT"); !v.empty()) c.tls_cert = v;
    if (auto v = env("ZC_TLS_KEY"); !v.empty()) c.tls_key = v;
    if (auto v = env("ZC_ADMIN_USERNAME"); !v.empty()) c.admin_username = v;
    if (auto v = env("ZC_COUNTRY_HEADER"); !v.empty()) c.country_header = lower(v);
    c.admin_password = env("ZC_ADMIN_PASSWORD");

    int i = 1;
    // A command is recognised only as the first argument. In "--quiet add-user" the command stays
    // serve, and add-user becomes a positional that is refused below.
    if (i < argc && argv[i][0] != '-') cl.command = argv[i++];
    if (cl.command != "serve" && cl.command != "add-user" && cl.command != "ban-user" &&
        cl.command != "set-setting" && cl.command != "help")
        return "unknown command " + cl.command + " (try --help)";
    std::vector<std::string> positional;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the next argument and takes it as it is, even if it starts with a dash;
        // the loop then continues after it.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        std::int64_t n = 0;
        // The order of this chain matters. Flags without a value are matched first, then bare
        // words, and the value(v) branch takes an argument for whatever is left, so a new switch
        // without a value belongs above it. An unknown flag in last place is therefore reported as
        // lacking a value.
        if (a == "--help" || a == "-h")
            cl.command = "help";
        else if (a == "--seed-demo")
            c.seed_demo = true;
        else if (a == "--quiet")
            c.quiet = true;
        else if (a == "--bench-events")
            c.bench_events = true;
        else if (a == "--no-loopback-origins")
            c.allow_loopback_origins = false;
        else if (a == "--admin")
            cl.args.admin = true;
        else if (a == "--unban")
            cl.args.unban = true;
        else if (!a.empty() && a[0] != '-')
            positional.push_back(a);
        else if (!value(v))
            return "flag " + a + " needs a value";
        else if (a == "--listen") {
            // The braces keep the following else from binding to this inner if.
            if (!parse_listen(v, c)) return "--listen must be HOST:PORT";
        } else if (a == "--db")
            c.db_path = v;
        else if (a == "--uploads")
            c.uploads_dir = v;
        else if (a == "--public-url")
            c.public_url = trim_slash(v);
        else if (a == "--allow-origin")
            c.allowed_origins.push_back(v);
        else if (a == "--tls-cert")
            c.tls_cert = v;
        else if (a == "--tls-key")
            c.tls_key = v;
        else if (a == "--pages")
            c.pages_dir = v;
        else if (a == "--country-header")
            c.country_header = lower(v);
        else if (a == "--port-file")
            cl.port_file = v;
        else if (a == "--username")
            cl.args.username = v;
        else if (a == "--reason")
            cl.args.reason = v;
        else if (a == "--ping-interval") {
            if (!parse_number(v, c.ping_interval_ms, 50)) return "bad --ping-interval";
        } else if (a == "--ping-timeout") {
            if (!parse_number(v, c.ping_timeout_ms, 50)) return "bad --ping-timeout";
        } else if (a == "--connect-timeout") {
            if (!parse_number(v, c.connect_timeout_ms, 50)) return "bad --connect-timeout";
        } else if (a == "--max-payload") {
            // Goes through the signed n, because parse_number writes a std::int64_t; the minimum
            // rules out negative values before the cast to unsigned.
            if (!parse_number(v, n, 1024)) return "bad --max-payload";
            c.max_payload = static_cast<std::uint64_t>(n);
        } else if (a == "--header-timeout") {
            if (!parse_number(v, c.header_timeout_ms, 50)) return "bad --header-timeout";
        } else if (a == "--max-connections") {
            if (!parse_number(v, n, 1)) return "bad --max-connections";
            c.max_connections = static_cast<std::uint64_t>(n);
        } else if (a == "--max-connections-per-address") {
            if (!parse_number(v, n, 0)) return "bad --max-connections-per-address";
            c.max_connections_per_address = static_cast<std::uint64_t>(n);
        } else if (a == "--workers") {
            if (!parse_number(v, n, 1) || n > 64) return "bad --workers";
            c.worker_threads = static_cast<int>(n);
        } else
            return "unknown flag " + a + " (try --help)";
    }
    // Checked after the loop, since flags may stand before, between or after the bare words.
    if (cl.command == "set-setting") {
        if (positional.size() != 2) return "set-setting needs KEY VALUE";
        cl.args.key = positional[0];
        cl.args.value = positional[1];
    } else if (!positional.empty()) {
        return "unexpected argument " + positional[0];
    }
    if ((cl.command == "add-user" || cl.command == "ban-user") && cl.args.username.empty())
        return cl.command + " needs --username";
    // Compared once both sources are merged, so the certificate may come from the environment and
    // the key from a flag.
    if (c.tls_cert.has_value() != c.tls_key.has_value())
        return "--tls-cert and --tls-key go together";
    // Derived last, because it needs the final host, port and TLS choice, whichever source they
    // came from.
    if (c.public_url.empty())
        c.public_url = std::string(c.tls_cert ? "https://" : "http://") + c.listen_host + ":" +
                       std::to_string(c.listen_port);
    return cl;
}

}  // namespace zc
