#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zc {

// A transport whose stream lives on an I/O thread, and which can let go of it at shutdown.
class IoTransport {
public:
    virtual ~IoTransport() = default;
    // Destroys the stream while its I/O thread is stopped, so that the connection object may
    // outlive the thread's io_context safely.
    virtual void drop_transport() = 0;
};

// I/O threads. The kernel's work of sending a broadcast to many sockets is most of its cost, so
// the WebSocket reads and writes of plain connections run on a few threads of their own. Every
// Engine.IO and feature step stays on the event loop: frames are handed over by post.
class IoThreads {
public:
    explicit IoThreads(std::size_t count);
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    // The io_context of the next thread in turn; none when every socket stays on the loop.
    boost::asio::io_context* pick();

    void track(std::weak_ptr<IoTransport> t);

    // ZC_IO_THREADS sets the count (0: all sockets on the event loop); by default a third of
    // the processors, at least one and at most four, leaving the rest to the event loop, the
    // worker pool and the kernel.
    static std::size_t default_count();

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
std::optional<boost::beast::tcp_stream> rebind(boost::beast::tcp_stream& stream,
                                               boost::asio::io_context& io);

}  // namespace zc
