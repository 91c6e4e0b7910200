#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace zc::preview_rules {

// An absolute http or https address, split for a request.
struct HttpUrl {
    bool tls = false;
    std::string host;  // without brackets for IPv6
    std::uint16_t port = 0;
    std::string target;  // path and query, at least "/"
    std::string text;    // the whole address as given
};

std::optional<HttpUrl> parse_http_url(const std::string& text);
// `href` read against `base` (absolute, scheme-relative, root-relative or relative), or nothing
// when the result is not http or https.
std::optional<std::string> resolve_link(const HttpUrl& base, const std::string& href);

// The first bare or markdown link of a message that would show as a link (pictures show as
// pictures and get no card), with its trailing punctuation cut off.
std::optional<std::string> first_link(const std::string& content);

// True for an address anyone on the internet could reach: not loopback, private, link-local,
// shared, multicast, documentation, benchmarking or otherwise reserved ranges.
bool public_address(const boost::asio::ip::address& a);

struct Preview {
    std::string title;
    std::string description;
    std::string image;
    std::string site_name;
};

// The card of an HTML page: Open Graph and Twitter tags first, then <title> and the description
// meta tag; texts decoded, trimmed and capped; the picture made absolute against the page.
Preview parse_preview(const std::string& html, const HttpUrl& page);

// True for an HTML content type ("text/html", "application/xhtml+xml", with parameters).
bool html_type(const std::string& content_type);

}  // namespace zc::preview_rules
