#pragma once
// One GET over HTTP(S) with the limits a download from an outside address needs: schemes,
// redirects checked hop by hop, connect/idle/total time-outs, a size cap, and no connection to
// loopback or the local network unless the host is one we trust (the chat server).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct sockaddr;

namespace zc::platform {

struct HttpLimits {
    bool https_only = false;
    int max_redirects = 5;
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds idle_timeout{30000};  // no byte received for this long
    std::chrono::milliseconds total_timeout{0};     // 0: none
    std::uint64_t max_bytes = 0;                    // 0: no cap
};

struct HttpSettings {
    // A PEM file of the certificate authorities to trust instead of the system's; empty uses
    // the system's. Only tests set it, to the certificate of their loopback server.
    std::string ca_file;
    // "host:port" pairs that may live on loopback or the local network (the chat servers).
    std::vector<std::string> trusted_local_hosts;
    std::string user_agent = "ZorvChat";
};

struct HttpHead {
    long status = 0;
    std::string reason;        // the reason phrase, or the standard one when the server sent none
    std::string content_type;  // the raw header value, empty when absent
    std::optional<std::uint64_t> content_length;
    std::string url;  // the final URL after redirects
};

struct HttpSink {
    // Called once with the final response's head, before any of its body. An error aborts the
    // transfer and becomes the answer.
    std::function<Status(const HttpHead&)> on_head;
    // Called for each chunk of the body, in order.
    std::function<Status(std::string_view)> on_data;
};

// The address checks, exposed for the tests: true for loopback, private, link-local,
// carrier-grade NAT, multicast and unspecified addresses.
bool is_local_address(const ::sockaddr* address);

// "host:port" of an http(s) URL with the scheme's default port filled in; nullopt when the
// URL cannot be parsed or is not http(s).
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};
std::optional<UrlParts> parse_http_url(const std::string& url);

// Runs the GET. Non-2xx statuses are not errors here: `on_head` sees them and decides.
Result<HttpHead> http_get(const std::string& url, const HttpLimits& limits,
                          const HttpSettings& settings, const HttpSink& sink);

// "Download failed (404 Not Found)".
std::string download_failed_text(const HttpHead& head);

}  // namespace zc::platform
