/*
 * Registers two socket events, one to join a room and one to broadcast to it, when the
 * configuration enables them. The handlers keep a reference to `ctx`, which must outlive them.
 */
#include "features/bench/bench.h"

#include "core/context.h"

namespace zc {
namespace {

// The pointer refers into the payload and is valid only as long as that is. Names over 64 bytes
// are refused like missing ones.
const std::string* room_of(const json& p) {
    if (!p.is_object()) return nullptr;
    auto it = p.find("room");
    if (it == p.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
        it->get_ref<const std::string&>().size() > 64)
        return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

void register_bench(FeatureRegistry& r, ServerContext& ctx) {
    if (!ctx.config.bench_events) return;
    r.on_event("bench-join", [&ctx](SocketEvent& ev) {
        const std::string* room = room_of(ev.payload());
        if (!room) return ev.ack.fail("A room name is required.");
        ctx.hub.join(ev.socket.id, "bench:" + *room);
        ev.ack.ok();
    });
    r.on_event("bench-chat", [&ctx](SocketEvent& ev) {
        const std::string* room = room_of(ev.payload());
        if (!room) return ev.ack.fail("A room name is required.");
        // The prefix must match the one used in "bench-join", or the message would go to a
        // different room.
        ctx.hub.emit_to_room("bench:" + *room, "bench-message", ev.payload());
        ev.ack.ok();
    });
}

}  // namespace zc
