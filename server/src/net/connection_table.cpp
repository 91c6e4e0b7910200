/*
 * Keeps the count of open connections, in all and by address, and picks a waiting one to close
 * when a limit is reached. A Slot stands for one entry by its id: its calls move the entry between
 * waiting and busy, and its destruction removes it. Waiting entries are indexed twice under the
 * same key, for the whole table and for their address, so both indexes change together under the
 * mutex. Sockets are closed through Sheddable only after the mutex is released.
 */
#include "net/connection_table.h"

namespace zc {

// Moving the shared pointer leaves the source with a null table, so its destructor releases
// nothing and the id keeps a single owner.
ConnectionTable::Slot::Slot(Slot&& other) noexcept
    : table_(std::move(other.table_)), id_(other.id_) {}

ConnectionTable::Slot& ConnectionTable::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // The place held until now is given back before its id is overwritten.
        if (table_) table_->release(id_);
        table_ = std::move(other.table_);
        id_ = other.id_;
    }
    return *this;
}

ConnectionTable::Slot::~Slot() {
    if (table_) table_->release(id_);
}

void ConnectionTable::Slot::waiting(std::weak_ptr<Sheddable> connection, bool served) {
    if (table_) table_->set_waiting(id_, std::move(connection), served);
}

void ConnectionTable::Slot::busy() {
    if (table_) table_->set_busy(id_);
}

std::optional<ConnectionTable::Slot> ConnectionTable::admit(const std::string& address) {
    // Each shed connection's socket is closed before the next check, so that its descriptor
    // is free for the one admitted.
    for (;;) {
        std::weak_ptr<Sheddable> victim;
        {
            std::lock_guard lock(mu_);
            const auto it = per_address_.find(address);
            const std::size_t from_address = it == per_address_.end() ? 0 : it->second;
            // A limit of zero is off. An address at its own limit can displace only one of its own
            // waiting connections, even when the table has room.
            if (limits_.per_address && from_address >= limits_.per_address) {
                if (!waiting_by_address_.count(address)) return std::nullopt;
                victim = take_waiting(&address);
            } else if (limits_.total && entries_.size() >= limits_.total) {
                if (waiting_.empty()) return std::nullopt;
                victim = take_waiting(nullptr);
            } else {
                const std::uint64_t id = next_id_++;
                entries_[id].address = address;
                ++per_address_[address];
                return Slot(shared_from_this(), id);
            }
        }
        // Runs unlocked: dropping the last reference to the connection destroys its slot, whose
        // release takes the same mutex.
        if (auto c = victim.lock()) c->shed();
    }
}

bool ConnectionTable::shed_one() {
    std::weak_ptr<Sheddable> victim;
    {
        std::lock_guard lock(mu_);
        if (waiting_.empty()) return false;
        victim = take_waiting(nullptr);
    }
    if (auto c = victim.lock()) c->shed();
    return true;
}

std::size_t ConnectionTable::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

void ConnectionTable::set_waiting(std::uint64_t id, std::weak_ptr<Sheddable> connection,
                                  bool served) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    // The old key must leave both indexes before it is overwritten, or it could no longer be found
    // there.
    unwait(e);
    e.connection = std::move(connection);
    e.waiting = true;
    // Keys order by rank, then by sequence: {0, 9} is shed before {1, 5}, although it began to
    // wait later.
    e.key = {served ? 1 : 0, next_seq_++};
    waiting_.emplace(e.key, id);
    waiting_by_address_[e.address].insert(e.key);
}

void ConnectionTable::set_busy(std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it != entries_.end()) unwait(it->second);
}

void ConnectionTable::release(std::uint64_t id) {
    std::lock_guard lock(mu_);
    erase(id);
}

std::weak_ptr<Sheddable> ConnectionTable::take_waiting(const std::string* address) {
    std::uint64_t id;
    if (address) {
        id = waiting_.at(*waiting_by_address_.at(*address).begin());
    } else {
        id = waiting_.begin()->second;
    }
    auto connection = entries_.at(id).connection;
    // Counted out at once: its descriptor is closed before the lock is taken again.
    erase(id);
    return connection;
}

void ConnectionTable::unwait(Entry& e) {
    if (!e.waiting) return;
    e.waiting = false;
    waiting_.erase(e.key);
    auto by = waiting_by_address_.find(e.address);
    if (by != waiting_by_address_.end()) {
        by->second.erase(e.key);
        if (by->second.empty()) waiting_by_address_.erase(by);
    }
}

// An id already gone is ignored, as when a shed connection's slot is released later. Ids are not
// reused, so that late release cannot remove another entry.
void ConnectionTable::erase(std::uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    unwait(it->second);
    auto count = per_address_.find(it->second.address);
    if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
    entries_.erase(it);
}

}  // namespace zc
