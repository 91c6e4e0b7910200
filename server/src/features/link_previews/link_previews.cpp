/*
 * Gives stored messages a preview card for their first link. on_stored records which address a
 * message points to, then serves the kept card, joins a fetch already running, or starts
 * fetch_page, which resolves, checks and requests one address per hop. The completion hands the
 * page to done, which parses it, stores the card and announces it to the waiting messages. The
 * maps have no lock, so on_stored must run on the thread that runs ctx_.loop, where fetches
 * complete.
 */
#include "features/link_previews/link_previews.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "features/link_previews/rules.h"

namespace zc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
namespace R = preview_rules;

constexpr std::size_t body_max = 512 * 1024;
constexpr std::size_t header_max = 16 * 1024;
// Counted after the first request: hops 0 to 3 make at most four requests.
constexpr int redirects_max = 3;
constexpr auto fetch_time = std::chrono::seconds(6);
constexpr std::int64_t keep_ms = 24LL * 3600 * 1000;  // a card is fetched again after a day
constexpr std::int64_t retry_ms = 10LL * 60 * 1000;   // a failed address is not tried for a while
constexpr std::size_t in_flight_max = 8;

// url is the address of the last hop, because relative pictures are resolved against the page that
// answered.
struct Page {
    std::string body;
    R::HttpUrl url;
};

// Test runs serve their pages from loopback; nothing else turns the public-address rule off.
bool loopback_allowed() {
    const char* v = std::getenv("ZC_TEST_LINK_PREVIEW_LOOPBACK");
    return v && std::string(v) == "1";
}

bool reachable(const asio::ip::address& a) {
    if (R::public_address(a)) return true;
    return loopback_allowed() && a.is_loopback();
}

// Resolves the host and keeps only the addresses the rule allows, within the deadline.
awaitable<std::vector<tcp::endpoint>> resolve(const R::HttpUrl& url,
                                              std::chrono::steady_clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    asio::steady_timer timer(ex, deadline);
    // async_resolve takes no deadline, so the timer cancels it when time is up; the await below
    // then throws and the fetch fails.
    timer.async_wait([&resolver](const boost::system::error_code& ec) {
        if (!ec) resolver.cancel();
    });
    auto results =
        co_await resolver.async_resolve(url.host, std::to_string(url.port), use_awaitable);
    timer.cancel();
    std::vector<tcp::endpoint> out;
    // request connects to these endpoints and does not look the name up again, so the address that
    // was checked is the one used.
    for (const auto& r : results)
        if (reachable(r.endpoint().address())) out.push_back(r.endpoint());
    co_return out;
}

template <typename Stream>
awaitable<http::response<http::string_body>> exchange(Stream& stream, const R::HttpUrl& url) {
    http::request<http::empty_body> req{http::verb::get, url.target, 11};
    req.set(http::field::host, url.host);
    req.set(http::field::user_agent, "ZorvChat-LinkPreview/1.0");
    req.set(http::field::accept, "text/html,application/xhtml+xml");
    req.set(http::field::accept_encoding, "identity");
    co_await http::async_write(stream, req, use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(header_max);
    parser.body_limit(body_max);
    boost::system::error_code ec;
    // redirect_error puts a read error into ec instead of throwing it, so the two tolerated cases
    // can still hand back what was read.
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    // A page longer than the limit still has its head in the part that was read.
    if (ec && ec != http::error::body_limit && ec != http::error::end_of_stream)
        throw boost::system::system_error(ec);
    co_return parser.release();
}

// One request to one address: the answer, whatever its status.
awaitable<http::response<http::string_body>> request(const R::HttpUrl& url,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     asio::ssl::context& tls) {
    auto ex = co_await asio::this_coro::executor;
    const auto endpoints = co_await resolve(url, deadline);
    if (endpoints.empty()) throw std::runtime_error("no public address");
    if (!url.tls) {
        beast::tcp_stream stream(ex);
        stream.expires_at(deadline);
        co_await stream.async_connect(endpoints, use_awaitable);
        auto res = co_await exchange(stream, url);
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return res;
    }
    beast::ssl_stream<beast::tcp_stream> stream(ex, tls);
    // Must come before the handshake, which carries the name to hosts that serve several sites.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
        throw std::runtime_error("no SNI");
    // verify_peer on the context checks the certificate chain; this adds the check that the
    // certificate belongs to url.host.
    stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
    beast::get_lowest_layer(stream).expires_at(deadline);
    co_await beast::get_lowest_layer(stream).async_connect(endpoints, use_awaitable);
    co_await stream.async_handshake(asio::ssl::stream_base::client, use_awaitable);
    co_return co_await exchange(stream, url);
}

// Follows redirects, each checked like the first address; answers the HTML page or nothing.
awaitable<std::optional<Page>> fetch_page(std::string address, asio::ssl::context& tls) {
    // One deadline covers the whole chain of redirects; a hop gets what the earlier ones left.
    const auto deadline = std::chrono::steady_clock::now() + fetch_time;
    for (int hop = 0; hop <= redirects_max; ++hop) {
        auto url = R::parse_http_url(address);
        if (!url) co_return std::nullopt;
        auto res = co_await request(*url, deadline, tls);
        const unsigned status = res.result_int();
        if (status >= 300 && status < 400) {
            auto next = R::resolve_link(*url, std::string(res[http::field::location]));
            if (!next) co_return std::nullopt;
            // The next round parses and resolves this address from the start, so a redirect to a
            // private address is refused like a first link to one.
            address = *next;
            continue;
        }
        if (status != 200 || !R::html_type(std::string(res[http::field::content_type])))
            co_return std::nullopt;
        co_return Page{std::move(res.body()), *url};
    }
    co_return std::nullopt;
}

json preview_json(const std::string& url, const R::Preview& p) {
    json j = {{"url", url}, {"title", p.title}, {"description", p.description}};
    if (!p.image.empty()) j["image"] = p.image;
    if (!p.site_name.empty()) j["siteName"] = p.site_name;
    return j;
}

class LinkPreviews {
public:
    explicit LinkPreviews(ServerContext& ctx) : ctx_(ctx), tls_(asio::ssl::context::tls_client) {
        tls_.set_default_verify_paths();
        tls_.set_verify_mode(asio::ssl::verify_peer);
    }

    void on_stored(const StoredMessage& m) {
        auto url = R::parse_http_url(R::first_link(m.content).value_or(""));
        if (!url) return;
        const std::string address = url->text;
        const auto now = ctx_.clock.now_ms();
        // Written before a fetch is decided on: even if none starts now, a later fetch of the same
        // address gives this message its card when card_of next reads it.
        ctx_.db.exec("INSERT OR REPLACE INTO message_link_previews(message_id, url) VALUES(?, ?)",
                     m.id, address);
        // A card 23 hours old is announced at once; at 25 hours a new fetch may start, while
        // card_of goes on serving the old row until it is replaced.
        if (auto fetched =
                ctx_.db.query_int("SELECT fetched_at FROM link_previews WHERE url = ?", address);
            fetched && now - *fetched < keep_ms) {
            announce(m.id, address);
            return;
        }
        // failed_ lives in memory, so a restart forgets the wait of ten minutes.
        if (auto it = failed_.find(address); it != failed_.end() && now - it->second < retry_ms)
            return;
        // One fetch serves an address however many messages name it: the first id starts it, later
        // ids join the list that done announces.
        auto& waiting = waiting_[address];
        waiting.push_back(m.id);
        if (waiting.size() > 1) return;  // already on its way
        if (in_flight_ >= in_flight_max) {
            // The entry must go: left behind, it would make the next message with this address
            // look like a second waiter and keep a fetch from starting.
            waiting_.erase(address);
            return;
        }
        ++in_flight_;
        // The fetch uses this and tls_ without owning them; the object stays alive through the
        // shared pointer held by the registered hooks.
        asio::co_spawn(ctx_.loop, fetch_page(address, tls_),
                       [this, address](std::exception_ptr error, std::optional<Page> page) {
                           // Runs after success and failure alike, so the slot is given back in
                           // both cases; an exception reaches done as no page.
                           --in_flight_;
                           done(address, error ? std::nullopt : std::move(page));
                       });
    }

    std::optional<json> card_of(std::int64_t message_id) {
        auto st = ctx_.db.prepare(
            "SELECT p.url, p.title, p.description, p.image, p.site_name FROM message_link_previews "
            "m"
            " JOIN link_previews p ON p.url = m.url WHERE m.message_id = ? AND p.title <> ''");
        st.bind(1, message_id);
        if (!st.step()) return std::nullopt;
        return preview_json(st.get_text(0),
                            {st.get_text(1), st.get_text(2), st.get_text(3), st.get_text(4)});
    }

private:
    void done(const std::string& address, std::optional<Page> page) {
        // The entry is erased before the result is handled, so a message stored later starts over
        // instead of joining a finished fetch.
        auto ids = std::move(waiting_[address]);
        waiting_.erase(address);
        if (!page) {
            failed_[address] = ctx_.clock.now_ms();
            return;
        }
        failed_.erase(address);
        const R::Preview p = R::parse_preview(page->body, page->url);
        // Stored under the address from the message, though page->url may differ after redirects.
        // The row is written even with an empty title: card_of hides it, and its fetched_at keeps
        // the page from being fetched again for a day.
        ctx_.db.exec(
            "INSERT OR REPLACE INTO link_previews(url, title, description, image, site_name, "
            "fetched_at) VALUES(?, ?, ?, ?, ?, ?)",
            address, p.title, p.description, p.image, p.site_name, ctx_.clock.now_ms());
        for (auto id : ids) announce(id, address);
    }

    // Tells the windows that show the message; a card without a title shows nothing.
    void announce(std::int64_t message_id, const std::string&) {
        auto card = card_of(message_id);
        if (!card) return;
        auto channel =
            ctx_.db.query_int("SELECT channel_id FROM messages WHERE id = ?", message_id);
        // The message may have been deleted while its page was being fetched.
        if (!channel) return;
        ChannelStore store(ctx_);
        auto c = store.find_by_id(*channel);
        if (!c) return;
        const json payload = {{"messageId", message_id}, {"preview", *card}};
        if (c->is_dm) {
            ctx_.hub.emit_to_user(c->dm_user_a, "link-preview-ready", payload);
            // In a conversation with oneself both ids are equal, and the event goes out once.
            if (c->dm_user_b != c->dm_user_a)
                ctx_.hub.emit_to_user(c->dm_user_b, "link-preview-ready", payload);
        } else {
            ctx_.hub.emit_to_room(room_hub_name(c->code), "link-preview-ready", payload);
        }
    }

    ServerContext& ctx_;
    asio::ssl::context tls_;
    // Message ids by address; an entry that remains after on_stored returns means a fetch is
    // running.
    std::map<std::string, std::vector<std::int64_t>> waiting_;
    std::map<std::string, std::int64_t> failed_;
    std::size_t in_flight_ = 0;
};

}  // namespace

void register_link_previews(FeatureRegistry& r, ServerContext& ctx) {
    // message_link_previews.url has no foreign key, because its row is written before the card
    // exists. Deleting a message removes its row but leaves the card for other messages.
    r.add_migration("link_previews-001-tables",
                    "CREATE TABLE link_previews ("
                    " url TEXT PRIMARY KEY,"
                    " title TEXT NOT NULL DEFAULT '',"
                    " description TEXT NOT NULL DEFAULT '',"
                    " image TEXT NOT NULL DEFAULT '',"
                    " site_name TEXT NOT NULL DEFAULT '',"
                    " fetched_at INTEGER NOT NULL);"
                    "CREATE TABLE message_link_previews ("
                    " message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,"
                    " url TEXT NOT NULL);");
    auto self = std::make_shared<LinkPreviews>(ctx);
    r.on_message_stored([self](const StoredMessage& m) { self->on_stored(m); });
    r.add_message_fields([self](std::int64_t id, json& message) {
        if (auto card = self->card_of(id)) message["link_preview"] = *card;
    });
}

}  // namespace zc
