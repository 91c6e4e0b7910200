/*
 * Performs a GET with libcurl, following redirects itself so that every new address passes the
 * same checks as the first. Each hop in http_get has its own curl handle and a Transfer, which the
 * callbacks share: on_header builds the head and decides whether the hop is a redirect, on_body
 * passes data to the caller's sink, on_progress watches for stalls and on_open_socket vets the
 * address. A callback that wants to stop writes its reason to Transfer::failure and returns an
 * aborting value; http_get looks at that reason before curl's own result.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "../http_client.h"

namespace zc::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char above 0x7F can have.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Line ends are stripped at the back only, which is enough to turn the bare "\r\n" that closes
    // a head into an empty view.
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Stands in when the status line has no reason phrase, as in HTTP/2. A status not listed gives an
// empty text, which download_failed_text leaves out.
const char* standard_reason(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// 304 is not counted: it carries no new address to follow and so goes to the sink as a final
// answer.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one hop, shared with curl's callbacks.
struct Transfer {
    // Borrowed from http_get's arguments, which outlive the hop.
    const HttpLimits* limits = nullptr;
    const HttpSink* sink = nullptr;
    // Worked out anew for each hop, so a redirect away from a trusted host does not carry the
    // trust along.
    bool host_trusted = false;
    bool via_proxy = false;  // the socket goes to the user's proxy, which picks the address
    HttpHead head;
    std::string location;
    // Set at the end of a final head; until then on_body passes nothing on.
    bool head_done = false;
    bool redirecting = false;
    std::uint64_t received = 0;
    // Starts with the hop, so the idle limit also covers the wait for the first chunk.
    Clock::time_point last_byte = Clock::now();
    std::optional<std::string> failure;  // our own reason for aborting, preferred over curl's
};

// curl's global set-up has to come before the first handle. call_once also makes threads that
// arrive together wait until it has finished.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl calls this once per header line, including the status line and the closing blank line.
// Returning n means "go on"; returning 0 for a non-empty line makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim 1xx or the next response, so start the head afresh.
        t->head = HttpHead{};
        t->location.clear();
        const auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            // In "HTTP/1.1 404 Not Found" the rest after the first space is "404 Not Found": three
            // characters give the status 404 and the remainder, trimmed, the reason.
            t->head.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
            t->head.reason =
                std::string(trim(rest.size() > 3 ? rest.substr(3) : std::string_view()));
        }
        if (t->head.reason.empty()) t->head.reason = standard_reason(t->head.status);
        return n;
    }
    if (trim(line).empty()) {
        // A blank line after an interim answer such as 100 ends only that answer; the real status
        // line is still to come.
        if (t->head.status >= 100 && t->head.status < 200) return n;
        // A redirect status without a Location cannot be followed, so it is treated as final and
        // the sink sees the 3xx status.
        t->redirecting = is_redirect(t->head.status) && !t->location.empty();
        if (!t->redirecting) {
            t->head_done = true;
            // Refuses by the announced length, before the sink is called and so before it creates
            // anything. A limit of 0 switches the test off, and on_body still counts what really
            // arrives.
            if (t->limits->max_bytes && t->head.content_length &&
                *t->head.content_length > t->limits->max_bytes) {
                t->failure = "The download is larger than the allowed " +
                             std::to_string(t->limits->max_bytes) + " bytes";
                return 0;
            }
            if (t->sink->on_head) {
                if (auto s = t->sink->on_head(t->head); !s) {
                    t->failure = s.error();
                    return 0;
                }
            }
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string name = lower(std::string(trim(line.substr(0, colon))));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-type") {
        t->head.content_type = std::string(value);
    } else if (name == "content-length") {
        char* end = nullptr;
        const std::string v(value);
        const unsigned long long len = std::strtoull(v.c_str(), &end, 10);
        // Accepted only when the whole value was read as a number. "10, 10" stops at the comma, so
        // the length stays unknown and the size cap rests on the count in on_body.
        if (!v.empty() && end && *end == '\0') t->head.content_length = len;
    } else if (name == "location") {
        t->location = std::string(value);
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Renewed even for a body that is dropped, since any data shows that the connection is alive.
    t->last_byte = Clock::now();
    if (t->redirecting || !t->head_done) return n;  // a redirect's own body is dropped
    // Counted before the chunk is handed over, so the sink never receives more than max_bytes in
    // total.
    t->received += n;
    if (t->limits->max_bytes && t->received > t->limits->max_bytes) {
        t->failure = "The download is larger than the allowed " +
                     std::to_string(t->limits->max_bytes) + " bytes";
        return 0;
    }
    if (t->sink->on_data) {
        if (auto s = t->sink->on_data(std::string_view(data, n)); !s) {
            t->failure = s.error();
            return 0;
        }
    }
    return n;
}

// curl also calls this regularly while nothing arrives, which is what lets a silent connection be
// noticed; on_body could not do it. A non-zero answer aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->limits->idle_timeout.count() > 0 &&
        Clock::now() - t->last_byte > t->limits->idle_timeout) {
        t->failure = "The download stalled: no data for " +
                     std::to_string(t->limits->idle_timeout.count()) + " ms";
        return 1;
    }
    return 0;
}

// Refuses, before any packet is sent, a connection to loopback or the local network unless the
// host is trusted. Checking the address actually dialled also covers DNS answers that point a
// public name at a private address.
curl_socket_t on_open_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    // Through a proxy this address is the proxy's own, which may well be on loopback, so the test
    // is skipped and http_get checks the written host instead.
    if (!t->host_trusted && !t->via_proxy && is_local_address(&address->addr)) {
        t->failure = "Refusing to download from a loopback or local network address";
        // Tells curl that there is no socket. Because failure is set, http_get answers with the
        // refusal whatever curl reports.
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps programs started during a download from inheriting the connection.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The proxy variables libcurl itself follows. Through a proxy the dialled address is the proxy's,
// so only a target written as a local IP address can still be refused.
bool proxy_configured(const std::string& scheme) {
    const char* names[] = {scheme == "https" ? "https_proxy" : "http_proxy",
                           scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY", "all_proxy",
                           "ALL_PROXY"};
    for (const char* n : names) {
        // A variable that is set but empty counts as not set.
        if (const char* v = std::getenv(n); v && *v) return true;
    }
    return false;
}

bool is_local_literal(std::string host) {
    // URLs write IPv6 hosts in brackets, which inet_pton does not accept: "[::1]" has to become
    // "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    sockaddr_in in{};
    sockaddr_in6 in6{};
    if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        return is_local_address(reinterpret_cast<const sockaddr*>(&in));
    }
    if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        return is_local_address(reinterpret_cast<const sockaddr*>(&in6));
    }
    // Other names are not resolved here. ".localhost" has 10 characters, so the size test asks for
    // something in front of it, as in "a.localhost". The comparison expects the lower-case host
    // that parse_http_url gives.
    return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"));
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Copies the part and frees curl's string at once, so callers own a plain std::string. A part that
// is missing gives an empty text.
std::string get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    UrlPtr u(curl_url(), curl_url_cleanup);
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return std::nullopt;
    std::string full = get_part(u.get(), CURLUPART_URL);
    if (full.empty()) return std::nullopt;
    return full;
}

}  // namespace

bool is_local_address(const ::sockaddr* address) {
    auto v4_local = [](std::uint32_t a) {
        const auto in = [a](std::uint32_t net, int bits) {
            // A prefix of 0 bits would shift a 32-bit value by 32, which is undefined, hence the
            // separate case.
            return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits));
        };
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
               in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
               in(0xC0000000, 24) || in(0xC6120000, 15) || in(0xE0000000, 4) || in(0xF0000000, 4);
    };
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        // The socket structure holds the address in network order; without ntohl the prefixes
        // would be compared with swapped bytes on little-endian machines.
        return v4_local(ntohl(in->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        const unsigned char* b = in6->sin6_addr.s6_addr;
        static const unsigned char zero[16] = {};
        if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, zero, 12) == 0) {
            // IPv4-mapped and IPv4-compatible forms carry an IPv4 address.
            return v4_local(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 |
                            std::uint32_t(b[14]) << 8 | b[15]);
        }
        if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7 unique local
        // The mask keeps the top two bits of the second byte, so fe80 to febf match here and fec0
        // to feff on the next line.
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10 link-local
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // fec0::/10 site-local
        if (b[0] == 0xFF) return true;                           // multicast
        return false;
    }
    return true;  // anything that is not IP is not a place to download from
}

std::optional<UrlParts> parse_http_url(const std::string& url) {
    UrlPtr u(curl_url(), curl_url_cleanup);
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts parts{lower(get_part(u.get(), CURLUPART_SCHEME)),
                   lower(get_part(u.get(), CURLUPART_HOST)),
                   get_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    if ((parts.scheme != "http" && parts.scheme != "https") || parts.host.empty())
        return std::nullopt;
    return parts;
}

std::string download_failed_text(const HttpHead& head) {
    std::string status = std::to_string(head.status);
    // With neither a sent nor a standard reason the number stands alone, as in "Download failed
    // (418)".
    if (!head.reason.empty()) status += " " + head.reason;
    return "Download failed (" + status + ")";
}

Result<HttpHead> http_get(const std::string& start_url, const HttpLimits& limits,
                          const HttpSettings& settings, const HttpSink& sink) {
    init_curl_once();
    const Clock::time_point started = Clock::now();
    std::string url = start_url;
    // hop counts the redirects already followed. The loop ends only through a return inside it.
    for (int hop = 0;; ++hop) {
        const auto parts = parse_http_url(url);
        if (!parts) return error("Unsupported URL: " + url);
        // Tested on every hop, so an https address that redirects to http is refused under
        // https_only.
        if (limits.https_only && parts->scheme != "https")
            return error(hop == 0 ? "Only https downloads are allowed"
                                  : "Refusing a redirect away from https");

        Transfer t;
        t.limits = &limits;
        t.sink = &sink;
        const std::string authority = parts->host + ":" + parts->port;
        // A trusted entry has to name the port, even the default one: "chat.example" alone never
        // equals "chat.example:443".
        t.host_trusted =
            std::any_of(settings.trusted_local_hosts.begin(), settings.trusted_local_hosts.end(),
                        [&](const std::string& h) { return lower(h) == authority; });
        t.via_proxy = proxy_configured(parts->scheme);
        // Takes the place of the check in on_open_socket, which cannot see the target's address
        // when a proxy makes the connection.
        if (t.via_proxy && !t.host_trusted && is_local_literal(parts->host))
            return error("Refusing to download from a loopback or local network address");

        CurlPtr curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) return error("The HTTP client could not start");
        char errbuf[CURL_ERROR_SIZE] = {};
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        // Keeps curl from using signals for its time-outs, which would be unsafe in a process with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here instead
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, limits.https_only ? "https" : "http,https");
        curl_easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect_timeout.count()));
        if (limits.total_timeout.count() > 0) {
            // The total limit covers all hops together: with 120 s allowed and 20 s spent, the
            // next hop gets 100000 ms. A remainder of zero must end here, because curl reads 0 as
            // "no limit".
            const auto left =
                limits.total_timeout -
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            if (left.count() <= 0) return error("The download took too long");
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
        }
        if (!settings.ca_file.empty())
            curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        // Without this curl would not call on_progress, and the idle limit would have no effect.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);

        const CURLcode rc = curl_easy_perform(c);
        // Comes first because, after a callback has aborted, curl knows only a general write,
        // connect or abort error and not the reason.
        if (t.failure) return error(*t.failure);
        // A time-out before the head was complete, for instance while connecting, falls through to
        // curl's more exact text.
        if (rc == CURLE_OPERATION_TIMEDOUT && t.head_done)
            return error("The download took too long");
        if (rc != CURLE_OK) return error(errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
        if (!t.redirecting) {
            t.head.url = url;
            return t.head;
        }
        // With a limit of 5, hops 0 to 4 may redirect and hop 5 may not, which makes six requests
        // at most.
        if (hop >= limits.max_redirects) return error("Too many redirects");
        // Resolved against the URL of this hop, not the first one, since a Location may be
        // relative.
        auto next = resolve_location(url, t.location);
        if (!next) return error("The server redirected to an invalid address");
        url = *next;
    }
}

}  // namespace zc::platform
