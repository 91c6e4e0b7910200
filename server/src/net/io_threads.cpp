/*
 * Runs a set of io_contexts, each on its own thread, and moves plain sockets onto them. pick()
 * deals the contexts out in turn, rebind() carries a connected socket over, and track() remembers
 * transports weakly, so that the destructor can drop their streams after the threads are joined
 * but before the contexts go.
 */
#include "net/io_threads.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zc {

IoThreads::IoThreads(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) lanes_.push_back(std::make_unique<Lane>());
    for (auto& lane : lanes_) threads_.emplace_back([l = lane.get()] { l->io.run(); });
}

IoThreads::~IoThreads() {
    for (auto& lane : lanes_) {
        lane->guard.reset();
        lane->io.stop();
    }
    for (auto& t : threads_) t.join();
    std::lock_guard lock(mu_);
    for (auto& weak : tracked_)
        if (auto t = weak.lock()) t->drop_transport();
}

boost::asio::io_context* IoThreads::pick() {
    if (lanes_.empty()) return nullptr;
    return &lanes_[next_++ % lanes_.size()]->io;
}

void IoThreads::track(std::weak_ptr<IoTransport> t) {
    std::lock_guard lock(mu_);
    // Sweeps only once the list has doubled: with 100 live entries left, the next sweep comes at
    // 200.
    if (tracked_.size() >= prune_at_) {
        std::erase_if(tracked_, [](const auto& w) { return w.expired(); });
        prune_at_ = std::max<std::size_t>(64, tracked_.size() * 2);
    }
    tracked_.push_back(std::move(t));
}

std::size_t IoThreads::default_count() {
    if (const char* v = std::getenv("ZC_IO_THREADS"); v && *v) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        if (end && *end == '\0' && n <= 64) return n;
    }
    const std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
    // One processor gives 0, two give 1 (2 / 3 is 0, raised to 1), eight give 2 and sixteen give
    // 4.
    return cpus < 2 ? 0 : std::clamp<std::size_t>(cpus / 3, 1, 4);
}

std::optional<boost::beast::tcp_stream> rebind(boost::beast::tcp_stream& stream,
                                               boost::asio::io_context& io) {
    auto& socket = stream.socket();
    boost::system::error_code ec;
    // Read first, since assign() needs the protocol and a released socket has no endpoint to ask.
    const auto local = socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    const auto fd = socket.release(ec);
    if (ec) return std::nullopt;
    boost::asio::ip::tcp::socket moved(io);
    moved.assign(local.protocol(), fd, ec);
    // The old socket has given up the descriptor and the new one did not take it, so it must be
    // closed here.
    if (ec) {
        ::close(fd);
        return std::nullopt;
    }
    return boost::beast::tcp_stream(std::move(moved));
}

}  // namespace zc
