#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace zc {

// A connection that can be closed at once to make room for others.
class Sheddable {
public:
    virtual ~Sheddable() = default;
    // Closes the connection's socket; called on the connection's own thread.
    virtual void shed() = 0;
};

// Every open connection, counted in all and by peer address. When a limit is reached, the
// connection that has waited longest for a request is closed to make room, those that never
// sent one first; a connection that is busy (answering, or a WebSocket) is never closed for
// another. Slots are released when their connection ends, on any thread. Admission and
// shedding run on the event loop, where every connection that can wait lives.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
public:
    struct Limits {
        std::size_t total = 0;
        std::size_t per_address = 0;
    };

    // One admitted connection. Releases its place when destroyed.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        // The connection waits for a request and may be shed meanwhile; `served` once it has
        // had an answer, which makes it the last to go.
        void waiting(std::weak_ptr<Sheddable> connection, bool served);
        // The connection is working on a request, or has become a WebSocket.
        void busy();

    private:
        friend class ConnectionTable;
        Slot(std::shared_ptr<ConnectionTable> table, std::uint64_t id)
            : table_(std::move(table)), id_(id) {}
        // Shared, so that a connection that outlives the server still finds its table.
        std::shared_ptr<ConnectionTable> table_;
        std::uint64_t id_ = 0;
    };

    // Made with std::make_shared: slots keep the table alive.
    explicit ConnectionTable(Limits limits) : limits_(limits) {}

    // A place for a new connection from `address`, shedding a waiting one when a limit is
    // reached; nothing when every connection in the way is busy.
    std::optional<Slot> admit(const std::string& address);
    // Closes the connection that has waited longest; false when none waits.
    bool shed_one();

    std::size_t size() const;
    const Limits& limits() const { return limits_; }

private:
    struct Entry {
        std::string address;
        std::weak_ptr<Sheddable> connection;
        bool waiting = false;
        std::pair<int, std::uint64_t> key;  // in waiting_ while waiting
    };
    using Key = std::pair<int, std::uint64_t>;  // (rank, sequence): oldest of the lowest rank first

    void set_waiting(std::uint64_t id, std::weak_ptr<Sheddable> connection, bool served);
    void set_busy(std::uint64_t id);
    void release(std::uint64_t id);
    // Takes the first waiting entry (of `address` when given) out of the table and answers its
    // connection; the caller closes it outside the lock.
    std::weak_ptr<Sheddable> take_waiting(const std::string* address);
    void unwait(Entry& e);
    void erase(std::uint64_t id);

    const Limits limits_;
    mutable std::mutex mu_;
    std::uint64_t next_id_ = 1;
    std::uint64_t next_seq_ = 1;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::unordered_map<std::string, std::size_t> per_address_;
    std::map<Key, std::uint64_t> waiting_;
    std::unordered_map<std::string, std::set<Key>> waiting_by_address_;
};

}  // namespace zc
