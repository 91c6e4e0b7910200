#include "net/server.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/log.h"
#include "core/context.h"
#include "net/multipart.h"
#include "net/router.h"
#include "realtime/connection.h"

namespace zc {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

constexpr std::size_t max_queued_frames = 8192;
constexpr std::uint64_t default_body_limit = 1 << 20;
const char* server_name = "zorvchat-server";

template <class S>
constexpr bool is_tls = std::is_same_v<S, TlsStream>;

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string mime_of(const std::string& ext) {
    static const std::map<std::string, std::string> types = {
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".txt", "text/plain; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
    };
    auto it = types.find(lower(ext));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Pictures that browsers show inline without running anything. SVG can carry scripts.
bool is_inline_image(const std::string& ext) {
    const std::string e = lower(ext);
    return e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".gif" || e == ".webp";
}

bool safe_file_name(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

const std::map<std::string, std::string>& page_files() {
    static const std::map<std::string, std::string> pages = {
        {"/", "app.html"},
        {"/app", "app.html"},
        {"/privacy", "privacy.html"},
        {"/terms", "terms.html"},
        {"/guidelines", "guidelines.html"},
        {"/refund", "refund.html"},
        {"/account_deletion", "account_deletion.html"},
        {"/support", "support.html"},
        {"/reset-password", "reset-password.html"},
        {"/reset-password.js", "reset-password.js"},
    };
    return pages;
}

// ---------------------------------------------------------------------------------------------
// I/O threads. The kernel's work of sending a broadcast to many sockets is most of its cost, so
// the WebSocket reads and writes of plain connections run on a few threads of their own. Every
// Engine.IO and feature step stays on the event loop: frames are handed over by post.

// A transport whose stream lives on an I/O thread, and which can let go of it at shutdown.
class IoTransport {
public:
    virtual ~IoTransport() = default;
    // Destroys the stream while its I/O thread is stopped, so that the connection object may
    // outlive the thread's io_context safely.
    virtual void drop_transport() = 0;
};

class IoThreads {
public:
    explicit IoThreads(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) lanes_.push_back(std::make_unique<Lane>());
        for (auto& lane : lanes_) threads_.emplace_back([l = lane.get()] { l->io.run(); });
    }
    ~IoThreads() {
        for (auto& lane : lanes_) {
            lane->guard.reset();
            lane->io.stop();
        }
        for (auto& t : threads_) t.join();
        std::lock_guard lock(mu_);
        for (auto& weak : tracked_)
            if (auto t = weak.lock()) t->drop_transport();
    }

    // The io_context of the next thread in turn; none when every socket stays on the loop.
    boost::asio::io_context* pick() {
        if (lanes_.empty()) return nullptr;
        return &lanes_[next_++ % lanes_.size()]->io;
    }

    void track(std::weak_ptr<IoTransport> t) {
        std::lock_guard lock(mu_);
        if (tracked_.size() >= prune_at_) {
            std::erase_if(tracked_, [](const auto& w) { return w.expired(); });
            prune_at_ = std::max<std::size_t>(64, tracked_.size() * 2);
        }
        tracked_.push_back(std::move(t));
    }

    // ZC_IO_THREADS sets the count (0: all sockets on the event loop); by default a third of
    // the processors, at least one and at most four, leaving the rest to the event loop, the
    // worker pool and the kernel.
    static std::size_t default_count() {
        if (const char* v = std::getenv("ZC_IO_THREADS"); v && *v) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(v, &end, 10);
            if (end && *end == '\0' && n <= 64) return n;
        }
        const std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
        return cpus < 2 ? 0 : std::clamp<std::size_t>(cpus / 3, 1, 4);
    }

private:
    struct Lane {
        boost::asio::io_context io{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
            io.get_executor()};
    };
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::vector<std::thread> threads_;
    std::size_t next_ = 0;
    std::mutex mu_;
    std::vector<std::weak_ptr<IoTransport>> tracked_;
    std::size_t prune_at_ = 64;
};

// Moves a plain connection's socket onto another io_context; the connection stays open.
std::optional<PlainStream> rebind(PlainStream& stream, boost::asio::io_context& io) {
    auto& socket = stream.socket();
    beast::error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    const auto fd = socket.release(ec);
    if (ec) return std::nullopt;
    tcp::socket moved(io);
    moved.assign(local.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::nullopt;
    }
    return PlainStream(std::move(moved));
}

// ---------------------------------------------------------------------------------------------
// WebSocket transport of an Engine.IO connection. The stream and everything marked "I/O" run
// on the stream's executor (an I/O thread, or the event loop itself); the Engine.IO side runs
// on the event loop. The frame queue between them is the only state both touch.

template <class Stream>
class WsSession final : public EngineConnection, public IoTransport {
public:
    WsSession(Stream&& stream, ServerContext& ctx, std::string ip)
        : EngineConnection(ctx, std::move(ip)),
          loop_(ctx.loop),
          io_(stream.get_executor()),
          ws_(std::in_place, std::move(stream)),
          max_payload_(ctx.config.max_payload),
          close_timer_(std::in_place, io_) {}

    // Event loop: starts the WebSocket handshake on the stream's thread.
    void accept(http::request<http::empty_body> req) {
        to_io([self = self(), req = std::move(req)] { self->io_accept(req); });
    }

    void drop_transport() override {
        {
            std::lock_guard lock(mu_);
            dropped_ = true;
            queue_.clear();
        }
        close_timer_.reset();
        ws_.reset();
    }

protected:
    // Event loop.
    void transport_send(PacketPtr packet) override {
        if (closing_) return;
        bool start = false;
        bool slow = false;
        {
            std::lock_guard lock(mu_);
            if (dropped_) return;
            if (queue_.size() > max_queued_frames) {
                slow = true;
                queue_.clear();
            } else {
                queue_.push_back({packet, -1});
                for (std::size_t i = 0; i < packet->binaries.size(); ++i)
                    queue_.push_back({packet, static_cast<int>(i)});
                start = !busy_;
                busy_ = true;
            }
        }
        if (start) return to_io([self = self()] { self->write_next(); });
        if (!slow) return;
        // A client that does not read its frames would hold memory without end.
        log_warn("socket too slow, dropped", {{"socket", socket_id()}});
        closing_ = true;
        on_closed("slow consumer");
        to_io([self = self()] { self->hard_close(); });
    }

    // Event loop.
    void transport_close() override {
        closing_ = true;
        to_io([self = self()] { self->io_close(); });
    }

private:
    struct Frame {
        PacketPtr packet;
        int part;  // -1: the text frame, else the index of a binary attachment
    };

    std::shared_ptr<WsSession> self() {
        return std::static_pointer_cast<WsSession>(shared_from_this());
    }

    // Each runs at once when the caller is already on that side (a connection that stays on
    // the event loop), else is posted there.
    template <class F>
    void to_io(F&& f) {
        boost::asio::dispatch(io_, std::forward<F>(f));
    }
    template <class F>
    void to_loop(F&& f) {
        boost::asio::dispatch(loop_, std::forward<F>(f));
    }

    // I/O.
    void io_accept(const http::request<http::empty_body>& req) {
        if (!ws_) return;
        beast::get_lowest_layer(*ws_).expires_never();
        // Engine.IO's own heartbeat watches the peer; the WebSocket layer must not ping or
        // time out by itself, since frames are written beside it.
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_->set_option(timeouts);
        ws_->set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, server_name); }));
        ws_->read_message_max(max_payload_);
        ws_->async_accept(req, [self = self()](beast::error_code ec) {
            if (ec) return self->to_loop([self] { self->on_closed("handshake failed"); });
            self->to_loop([self] {
                self->on_open();
                self->to_io([self] { self->read(); });
            });
        });
    }

    // I/O. The next message is read once the loop has taken the last one, so that a peer
    // that sends fast is held back by TCP rather than by memory.
    void read() {
        if (!ws_ || closing_io_ || close_started_) return;
        ws_->async_read(buffer_, [self = self()](beast::error_code ec, std::size_t) {
            if (ec) {
                const char* reason =
                    ec == websocket::error::closed ? "transport close" : "transport error";
                return self->to_loop([self, reason] { self->on_closed(reason); });
            }
            const bool text = self->ws_->got_text();
            std::string data = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->to_loop([self, text, data = std::move(data)]() mutable {
                if (text)
                    self->on_text(data);
                else
                    self->on_binary(std::move(data));
                self->to_io([self] { self->read(); });
            });
        });
    }

    // I/O. Writes the queued frames in one gather write on the layer below the WebSocket: a
    // broadcast then costs one system call per socket, not one composed operation per frame.
    // Server frames are unmasked, so they are a short header and the shared payload.
    void write_next() {
        in_flight_.clear();
        {
            std::lock_guard lock(mu_);
            while (!queue_.empty() && in_flight_.size() < max_batch) {
                in_flight_.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            if (in_flight_.empty()) busy_ = false;
        }
        if (in_flight_.empty() || !ws_ || close_started_) {
            in_flight_.clear();
            if (closing_io_ && ws_) do_close();
            return;
        }
        headers_.resize(in_flight_.size());
        buffers_.clear();
        for (std::size_t i = 0; i < in_flight_.size(); ++i) {
            const Frame& f = in_flight_[i];
            const std::string& data = f.part < 0 ? f.packet->text : f.packet->binaries[f.part];
            const std::size_t n = frame_header(headers_[i], f.part < 0, data.size());
            buffers_.emplace_back(headers_[i].data(), n);
            buffers_.emplace_back(data.data(), data.size());
        }
        auto done = [self = self()](beast::error_code ec, std::size_t) {
            self->in_flight_.clear();
            if (ec) {
                {
                    std::lock_guard lock(self->mu_);
                    self->queue_.clear();
                    self->busy_ = false;
                }
                return self->to_loop([self] { self->on_closed("transport error"); });
            }
            self->write_next();
        };
        // Plain connections write on the socket itself, skipping the timed stream's machinery.
        if constexpr (is_tls<Stream>)
            boost::asio::async_write(ws_->next_layer(), buffers_, std::move(done));
        else
            boost::asio::async_write(beast::get_lowest_layer(*ws_).socket(), buffers_,
                                     std::move(done));
    }

    static std::size_t frame_header(std::array<unsigned char, 10>& h, bool text, std::size_t size) {
        h[0] = static_cast<unsigned char>(0x80 | (text ? 0x1 : 0x2));
        if (size < 126) {
            h[1] = static_cast<unsigned char>(size);
            return 2;
        }
        if (size <= 0xFFFF) {
            h[1] = 126;
            h[2] = static_cast<unsigned char>(size >> 8);
            h[3] = static_cast<unsigned char>(size);
            return 4;
        }
        h[1] = 127;
        for (int i = 0; i < 8; ++i)
            h[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
        return 10;
    }

    // I/O.
    void io_close() {
        if (!ws_) return;
        closing_io_ = true;
        bool busy;
        {
            std::lock_guard lock(mu_);
            busy = busy_;
        }
        if (!busy) return do_close();
        // Queued frames get a short while to leave; a peer that reads nothing is cut off.
        close_timer_->expires_after(std::chrono::seconds(5));
        close_timer_->async_wait([self = self()](beast::error_code ec) {
            if (!ec && self->ws_ && !self->close_started_) self->hard_close();
        });
    }

    // I/O.
    void hard_close() {
        if (!ws_) return;
        close_started_ = true;
        {
            std::lock_guard lock(mu_);
            queue_.clear();
        }
        beast::error_code ec;
        beast::get_lowest_layer(*ws_).socket().close(ec);
    }

    // I/O.
    void do_close() {
        if (close_started_) return;
        close_started_ = true;
        close_timer_->cancel();
        {
            std::lock_guard lock(mu_);
            queue_.clear();
        }
        ws_->async_close(websocket::close_code::normal, [self = self()](beast::error_code) {});
    }

    boost::asio::io_context& loop_;
    boost::asio::any_io_executor io_;
    std::optional<websocket::stream<Stream>> ws_;  // I/O
    std::uint64_t max_payload_;
    std::optional<boost::asio::steady_timer> close_timer_;  // I/O
    beast::flat_buffer buffer_;                             // I/O
    static constexpr std::size_t max_batch = 64;
    std::vector<Frame> in_flight_;                        // I/O
    std::vector<std::array<unsigned char, 10>> headers_;  // I/O
    std::vector<boost::asio::const_buffer> buffers_;      // I/O
    bool closing_io_ = false;                             // I/O
    bool close_started_ = false;                          // I/O
    bool closing_ = false;                                // event loop
    std::mutex mu_;                                       // guards the three below
    std::deque<Frame> queue_;
    bool busy_ = false;  // a write is queued or in flight on the I/O side
    bool dropped_ = false;
};

// ---------------------------------------------------------------------------------------------
// One HTTP connection: keep-alive requests, the API, files, and the upgrade to a WebSocket.

template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(Stream&& stream, ServerContext& ctx, const Router& router,
                const OriginPolicy& origins, IoThreads& io_threads, std::string ip)
        : stream_(std::move(stream)),
          ctx_(ctx),
          router_(router),
          origins_(origins),
          io_threads_(io_threads),
          ip_(std::move(ip)) {}

    void start() {
        if constexpr (is_tls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->read_header();
                                    });
        } else {
            read_header();
        }
    }

private:
    using Self = HttpSession<Stream>;

    void read_header() {
        header_parser_.emplace();
        header_parser_->header_limit(16 * 1024);
        // The body limit depends on the route; each body parser sets its own.
        header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
        http::async_read_header(
            stream_, buffer_, *header_parser_,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->shutdown();
                self->on_header();
            });
    }

    void on_header() {
        auto& h = header_parser_->get();
        request_ = HttpRequest{};
        request_.method = std::string(h.method_string());
        request_.remote_ip = ip_;
        for (const auto& field : h)
            request_.headers[lower(std::string(field.name_string()))] = std::string(field.value());
        keep_alive_ = h.keep_alive();
        auto target = parse_target(h.target());
        if (!target) return reply_now(HttpResponse::error(400, "Bad request target."));
        request_.path = target->path;
        request_.query = target->query;

        if (websocket::is_upgrade(h)) return upgrade();
        if (request_.method == "OPTIONS")
            return read_body(16 * 1024, [self = this->shared_from_this()] {
                self->send(self->origins_.preflight(self->request_));
            });

        bool known = false;
        route_ = router_.find(request_.method, request_.path, known);
        if (route_ && route_->multipart) return read_multipart();
        const std::uint64_t limit = route_ ? route_->body_limit() : 16 * 1024;
        read_body(limit, [self = this->shared_from_this(), known] { self->route(known); });
    }

    template <class Done>
    void read_body(std::uint64_t limit, Done done) {
        body_parser_.emplace(std::move(*header_parser_));
        body_parser_->body_limit(limit);
        http::async_read(
            stream_, buffer_, *body_parser_,
            [self = this->shared_from_this(), done](beast::error_code ec, std::size_t) {
                if (ec == http::error::body_limit) {
                    self->keep_alive_ = false;
                    return self->send(HttpResponse::error(413, "Request body is too large."));
                }
                if (ec) {
                    log_warn("request body read failed", {{"error", ec.message()}});
                    return self->shutdown();
                }
                self->request_.body = std::move(self->body_parser_->get().body());
                done();
            });
    }

    void read_multipart() {
        // Refuse before storing anything of the body.
        if (auto refusal = router_.authorize(request_, *route_)) {
            keep_alive_ = false;
            // A small body is read first, so that the client sees the answer rather than a reset.
            const auto length = header_parser_->content_length();
            if (length && *length <= 64 * 1024)
                return read_body(
                    64 * 1024, [self = this->shared_from_this(), r = *refusal] { self->send(r); });
            return send(std::move(*refusal));
        }
        auto boundary = multipart_boundary(request_.header("content-type"));
        if (!boundary) {
            keep_alive_ = false;
            return send(HttpResponse::error(400, "Expected multipart/form-data."));
        }
        std::error_code fs_ec;
        const auto temp_dir = ctx_.config.uploads_dir / ".incoming";
        std::filesystem::create_directories(temp_dir, fs_ec);
        multipart_.emplace(*boundary, temp_dir);
        chunk_parser_.emplace(std::move(*header_parser_));
        chunk_parser_->body_limit(route_->body_limit());
        read_chunk();
    }

    void read_chunk() {
        auto& body = chunk_parser_->get().body();
        body.data = chunk_.data();
        body.size = chunk_.size();
        http::async_read(
            stream_, buffer_, *chunk_parser_,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec == http::error::need_buffer) ec = {};
                if (ec == http::error::body_limit) {
                    self->keep_alive_ = false;
                    self->multipart_.reset();
                    return self->send(HttpResponse::error(413, "Upload is too large."));
                }
                if (ec) {
                    log_warn("upload read failed", {{"error", ec.message()}});
                    self->multipart_.reset();
                    return self->shutdown();
                }
                const std::size_t n = self->chunk_.size() - self->chunk_parser_->get().body().size;
                if (!self->multipart_->feed(std::string_view(self->chunk_.data(), n))) {
                    self->keep_alive_ = false;
                    const std::string err = self->multipart_->error();
                    self->multipart_.reset();
                    return self->send(HttpResponse::error(400, err));
                }
                if (!self->chunk_parser_->is_done()) return self->read_chunk();
                if (!self->multipart_->finished()) {
                    self->multipart_.reset();
                    return self->send(HttpResponse::error(400, "The multipart body ended early."));
                }
                self->request_.fields = self->multipart_->take_fields();
                self->request_.files = self->multipart_->take_files();
                self->multipart_.reset();
                self->route(true);
            });
    }

    void route(bool known) {
        if (request_.path.rfind("/api/", 0) == 0) {
            if (!route_)
                return send(known ? HttpResponse::error(405, "Method not allowed.")
                                  : HttpResponse::error(404, "Not found."));
            return router_.dispatch(
                request_, *route_, [self = this->shared_from_this()](HttpResponse res) {
                    boost::asio::post(self->ctx_.loop, [self, res = std::move(res)]() mutable {
                        self->send(std::move(res));
                    });
                });
        }
        if (request_.method != "GET" && request_.method != "HEAD")
            return send(HttpResponse::error(405, "Method not allowed."));
        send(static_answer());
    }

    HttpResponse static_answer() {
        const std::string& path = request_.path;
        HttpResponse res;
        res.headers.emplace_back("X-Content-Type-Options", "nosniff");
        if (path.rfind("/uploads/", 0) == 0) {
            const std::string name = path.substr(9);
            const auto file = ctx_.config.uploads_dir / name;
            std::error_code ec;
            if (!safe_file_name(name) || !std::filesystem::is_regular_file(file, ec))
                return HttpResponse::error(404, "Not found.");
            const std::string ext = std::filesystem::path(name).extension().string();
            res.content_type = mime_of(ext);
            if (!is_inline_image(ext))
                res.headers.emplace_back("Content-Disposition", "attachment");
            res.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
            res.headers.emplace_back("Cache-Control", "public, max-age=86400");
            res.file = file;
            return res;
        }
        if (path == "/socket.io/socket.io.js" || path == "/socket.io/socket.io.min.js") {
            const auto file = ctx_.config.client_js_dir / path.substr(11);
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec))
                return HttpResponse::error(404, "Not found.");
            res.content_type = "text/javascript; charset=utf-8";
            res.file = file;
            return res;
        }
        if (path.rfind("/socket.io/", 0) == 0 || path == "/socket.io") {
            // Only the WebSocket transport exists; answer what Engine.IO answers for others.
            return HttpResponse::json_answer(400, {{"code", 0}, {"message", "Transport unknown"}});
        }
        auto page = page_files().find(path);
        if (page == page_files().end()) {
            res.status = 404;
            res.content_type = "text/plain; charset=utf-8";
            res.body = "Not found.\n";
            return res;
        }
        const bool script = page->second.ends_with(".js");
        res.content_type = script ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8";
        // Pages run no script but their own file from this server, and talk only to it.
        res.headers.emplace_back("Content-Security-Policy",
                                 "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; "
                                 "script-src 'self'; connect-src 'self'; form-action 'none'");
        res.headers.emplace_back("Referrer-Policy", "no-referrer");
        res.file = ctx_.config.pages_dir / page->second;
        return res;
    }

    void upgrade() {
        if (request_.path != "/socket.io/" || request_.query_param("EIO") != "4" ||
            request_.query_param("transport") != "websocket")
            return reply_now(
                HttpResponse::json_answer(400, {{"code", 3}, {"message", "Bad request"}}));
        const std::string origin = request_.header("origin");
        // Browsers always send their page's origin; other clients (Node) send none.
        if (!origin.empty() && !origins_.allowed(origin))
            return reply_now(HttpResponse::error(403, "Origin not allowed."));
        http::request<http::empty_body> req = header_parser_->get();
        if constexpr (!is_tls<Stream>) {
            // TLS state cannot change threads; plain sockets move to an I/O thread.
            if (auto* io = io_threads_.pick()) {
                if (auto moved = rebind(stream_, *io)) {
                    auto session =
                        std::make_shared<WsSession<Stream>>(std::move(*moved), ctx_, ip_);
                    io_threads_.track(session);
                    return session->accept(std::move(req));
                }
            }
        }
        auto session = std::make_shared<WsSession<Stream>>(std::move(stream_), ctx_, ip_);
        session->accept(std::move(req));
    }

    void reply_now(HttpResponse res) {
        keep_alive_ = false;
        send(std::move(res));
    }

    void send(HttpResponse res) {
        cleanup_uploads();
        origins_.decorate(request_.header("origin"), res);
        if (res.file) {
            http::response<http::file_body> out;
            beast::error_code ec;
            out.body().open(res.file->c_str(), beast::file_mode::scan, ec);
            if (ec) return send(HttpResponse::error(404, "Not found."));
            out.result(res.status);
            out.content_length(out.body().size());
            fill(out, res);
            return write(std::move(out));
        }
        http::response<http::string_body> out;
        out.result(res.status);
        out.body() = std::move(res.body);
        out.prepare_payload();
        fill(out, res);
        write(std::move(out));
    }

    template <class Response>
    void fill(Response& out, const HttpResponse& res) {
        out.version(11);
        out.set(http::field::server, server_name);
        if (!res.content_type.empty()) out.set(http::field::content_type, res.content_type);
        for (const auto& [k, v] : res.headers) out.insert(k, v);
        out.keep_alive(keep_alive_);
        if (request_.method == "HEAD") out.body() = {};
    }

    template <class Response>
    void write(Response&& out) {
        auto msg = std::make_shared<std::decay_t<Response>>(std::move(out));
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
        http::async_write(
            stream_, *msg,
            [self = this->shared_from_this(), msg](beast::error_code ec, std::size_t) {
                if (ec || !self->keep_alive_) return self->shutdown();
                self->read_header();
            });
    }

    void cleanup_uploads() {
        std::error_code ec;
        for (const auto& f : request_.files) std::filesystem::remove(f.temp_path, ec);
        request_.files.clear();
    }

    void shutdown() {
        cleanup_uploads();
        beast::error_code ec;
        if constexpr (is_tls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
    }

    Stream stream_;
    ServerContext& ctx_;
    const Router& router_;
    const OriginPolicy& origins_;
    IoThreads& io_threads_;
    std::string ip_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> header_parser_;
    std::optional<http::request_parser<http::string_body>> body_parser_;
    std::optional<http::request_parser<http::buffer_body>> chunk_parser_;
    std::optional<MultipartParser> multipart_;
    std::array<char, 64 * 1024> chunk_{};
    HttpRequest request_;
    const Route* route_ = nullptr;
    bool keep_alive_ = true;
};

}  // namespace

struct HttpServer::Impl {
    ServerContext& ctx;
    const Router& router;
    const OriginPolicy& origins;
    // Declared before the acceptor, so that it is destroyed after every session it started.
    IoThreads io_threads{IoThreads::default_count()};
    tcp::acceptor acceptor;
    std::optional<ssl::context> tls;

    Impl(ServerContext& c, const Router& r, const OriginPolicy& o)
        : ctx(c), router(r), origins(o), acceptor(c.loop) {}

    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                if (ec == boost::asio::error::operation_aborted) return;
                log_warn("accept failed", {{"error", ec.message()}});
                return accept();
            }
            beast::error_code ep_ec;
            const auto ep = socket.remote_endpoint(ep_ec);
            const std::string ip = ep_ec ? "" : ep.address().to_string();
            socket.set_option(tcp::no_delay(true), ep_ec);
            if (tls) {
                std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(socket), *tls), ctx,
                                                         router, origins, io_threads, ip)
                    ->start();
            } else {
                std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), ctx,
                                                           router, origins, io_threads, ip)
                    ->start();
            }
            accept();
        });
    }
};

HttpServer::HttpServer(ServerContext& ctx, const Router& router, const OriginPolicy& origins)
    : impl_(std::make_unique<Impl>(ctx, router, origins)) {}

HttpServer::~HttpServer() = default;

void HttpServer::start() {
    const auto& cfg = impl_->ctx.config;
    if (cfg.tls_cert && cfg.tls_key) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                ssl::context::no_tlsv1_1);
        impl_->tls->use_certificate_chain_file(cfg.tls_cert->string());
        impl_->tls->use_private_key_file(cfg.tls_key->string(), ssl::context::pem);
    }
    const tcp::endpoint ep(boost::asio::ip::make_address(cfg.listen_host), cfg.listen_port);
    auto& a = impl_->acceptor;
    a.open(ep.protocol());
    a.set_option(boost::asio::socket_base::reuse_address(true));
    a.bind(ep);
    a.listen(boost::asio::socket_base::max_listen_connections);
    impl_->accept();
}

unsigned short HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace zc
