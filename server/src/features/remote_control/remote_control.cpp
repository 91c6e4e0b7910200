/*
 * Brokers consent and WebRTC signalling between a controller and a target in the same room. A
 * request is checked, entered in the book and shown at one socket of the target; it leaves the
 * book when it is answered, runs out or loses a side. Acceptance turns it into a session, and a
 * relayed message must name that session and come from one of its two sockets. This state is held
 * in memory by one RemoteControl object, which the registered handlers keep alive. Adding,
 * answering or dropping a request is followed by schedule(), so that the timer follows the
 * earliest expiry.
 */
#include "features/remote_control/remote_control.h"

#include <memory>

#include "common/hex.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/deadline_timer.h"
#include "core/request.h"
#include "core/signalling.h"
#include "features/remote_control/rules.h"

namespace zc {
namespace {

using remote_control::Book;
using remote_control::Fallout;
using remote_control::Party;
using remote_control::Request;
using remote_control::Session;

// A request or session id as this server makes them.
std::optional<std::string> id_text(const json& p, const char* name) {
    // Each kind of bad field gives nothing, so callers have one case to handle. A result also
    // proves to them that the payload is an object.
    if (!p.is_object()) return std::nullopt;
    auto it = p.find(name);
    if (it == p.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty() || s.size() > 64) return std::nullopt;
    return s;
}

json who(const Party& p) { return json{{"id", p.user_id}, {"username", p.username}}; }

// Must be owned by a shared_ptr before install() runs: shared_from_this() throws on an object that
// none owns, so the constructor cannot register the handlers itself.
class RemoteControl : public std::enable_shared_from_this<RemoteControl> {
public:
    explicit RemoteControl(ServerContext& ctx)
        : ctx_(ctx), store_(ctx), timer_(ctx.loop, ctx.clock) {}

    void install(FeatureRegistry& r) {
        on(r, "remote-control-request", &RemoteControl::on_request);
        on(r, "remote-control-response", &RemoteControl::on_response);
        on(r, "remote-offer", &RemoteControl::on_offer);
        on(r, "remote-answer", &RemoteControl::on_answer);
        on(r, "remote-ice-candidate", &RemoteControl::on_candidate);
        on(r, "remote-control-end", &RemoteControl::on_end);
        r.limit_events("remote_control", {"remote-control-request"});
        auto self = shared_from_this();
        r.on_disconnect([self](const SocketInfo& s) { self->tell(self->book_.drop_socket(s.id)); });
        r.on_room_left(
            [self](const std::string& code, std::int64_t user_id, const std::string& socket_id) {
                self->tell(self->book_.left_room(code, user_id, socket_id));
            });
    }

private:
    using Handler = void (RemoteControl::*)(SocketEvent&);
    void on(FeatureRegistry& r, const char* name, Handler h) {
        r.on_event(name, [self = shared_from_this(), h](SocketEvent& ev) { ((*self).*h)(ev); });
    }

    bool enabled() const { return ctx_.settings.get_or("remote_control_enabled", "") == "true"; }

    // The user's socket that has the room's window open: the consent card shows there only.
    std::optional<std::string> socket_in_room(std::int64_t user_id, const std::string& code) const {
        // A user with several windows in the room gets the card in the first one the hub lists,
        // and only that socket can answer. Ids the hub does not find are skipped.
        const auto members = ctx_.hub.room_members(room_hub_name(code));
        for (const auto& id : members) {
            const SocketInfo* s = ctx_.hub.find(id);
            if (s && s->user.id == user_id) return id;
        }
        return std::nullopt;
    }

    bool in_room(const std::string& socket_id, const std::string& code) const {
        for (const auto& r : ctx_.hub.rooms_of(socket_id))
            if (r == room_hub_name(code)) return true;
        return false;
    }

    // "remote-control-request" {code, targetUserId}: asks another member of the room, at the
    // socket of their room window. Answers {ok} or {ok: false, error}.
    void on_request(SocketEvent& ev) {
        // Expired requests go first: one whose time is up, but whose timer has not fired yet,
        // would otherwise still make refusal() report a pending request.
        catch_up();
        const json& p = ev.payload();
        const auto& user = ev.socket.user;
        if (!enabled()) return refuse(ev, "Remote control is turned off on this server");
        const auto code = code_field(p);
        const auto target = id_field(p, "targetUserId");
        if (!code || !target) return refuse(ev, "Invalid request");
        if (*target == user.id) return refuse(ev, "You cannot control your own screen");
        const auto room = store_.find_by_code(*code);
        if (!room || room->is_dm) return refuse(ev, "Room not found");
        if (!in_room(ev.socket.id, room->code)) return refuse(ev, "You are not in this room");
        const auto target_socket = socket_in_room(*target, room->code);
        if (!target_socket) return refuse(ev, "They are not in this room");
        const Party controller{user.id, ev.socket.id, user.username};
        // The book compares user ids, not sockets, so a second window of the same user cannot open
        // a second request or session.
        if (auto why = book_.refusal(controller)) return refuse(ev, *why);
        // Not null: socket_in_room() returns an id only after the hub has found it.
        const SocketInfo* t = ctx_.hub.find(*target_socket);
        // The expiry is now plus 30,000 plus 5,000 ms: a request made at 1,000,000 runs out at
        // 1,035,000, while the card is told 30,000. The returned reference points into the book
        // and holds until the entry is removed.
        const Request& r = book_.add_request({random_hex(16), room->code, controller,
                                              Party{*target, *target_socket, t->user.username},
                                              ctx_.clock.now_ms() + remote_control::request_ttl_ms +
                                                  remote_control::response_grace_ms});
        ctx_.hub.emit_to_socket(r.target.socket_id, "remote-control-request",
                                json{{"requestId", r.id},
                                     {"from", who(controller)},
                                     {"code", r.code},
                                     {"ttlMs", remote_control::request_ttl_ms}});
        if (ev.ack) ev.ack(json{{"ok", true}, {"success", true}, {"requestId", r.id}});
        schedule();
    }

    // "remote-control-response" {requestId, accepted}: only from the socket the request went
    // to, while it is open. Acceptance opens the session; the target's acknowledgement (when
    // asked for) carries its id.
    void on_response(SocketEvent& ev) {
        // A request at its deadline is timed out before the answer is looked at, so a late
        // acceptance cannot open a session even when the timer is behind.
        catch_up();
        const json& p = ev.payload();
        const auto id = id_text(p, "requestId");
        // For a payload that is not an object this iterator belongs to no container. The !id test
        // comes first and keeps the comparison with p.end() from being reached.
        const auto accepted = p.is_object() ? p.find("accepted") : json::const_iterator();
        if (!id || accepted == p.end() || !accepted->is_boolean())
            return quiet_refusal(ev, "Invalid request");
        // Taking the request out uses it up, so a second answer to the same card is refused
        // whatever became of the first.
        auto r = book_.take_request(*id, ev.socket.id);
        if (!r) return quiet_refusal(ev, "This remote control request is no longer open");
        schedule();
        const bool yes = accepted->get<bool>();
        // A session needs the switch and both windows in the room at the moment of consent.
        if (yes && (!enabled() || !in_room(r->controller.socket_id, r->code) ||
                    !in_room(ev.socket.id, r->code))) {
            // The controller hears a time-out here, not a decline, because the target did say yes.
            answer(*r, nullptr, false, true);
            return quiet_refusal(ev, "The remote control request can no longer be accepted");
        }
        if (!yes) {
            answer(*r, nullptr, false, false);
            if (ev.ack) ev.ack(json{{"ok", true}, {"success", true}});
            return;
        }
        // The session must be in the book before the controller hears its id, because the offer
        // that follows is looked up by it.
        const Session& s = book_.add_session({random_hex(16), r->code, r->controller, r->target});
        answer(*r, s.id, true, false);
        if (ev.ack) ev.ack(json{{"ok", true}, {"success", true}, {"sessionId", s.id}});
    }

    // One message covers the outcomes: accepted with a session id, declined with both flags false,
    // or timedOut for an expiry, a target that went away and a consent that no longer holds. The
    // id is null unless accepted.
    void answer(const Request& r, const json& session_id, bool accepted, bool timed_out) {
        ctx_.hub.emit_to_socket(r.controller.socket_id, "remote-control-response",
                                json{{"sessionId", session_id},
                                     {"from", who(r.target)},
                                     {"accepted", accepted},
                                     {"timedOut", timed_out}});
    }

    // Signalling passes only from one socket of a session to the other; anything else is
    // dropped without a word.
    void relay(SocketEvent& ev, const char* field, std::optional<json> (*read)(const json&),
               const char* event, bool controller_only, bool target_only) {
        const json& p = ev.payload();
        const auto id = id_text(p, "sessionId");
        // id_text() has shown that p is an object. contains() must come before p[field], since
        // indexing a const object with a missing key is undefined.
        if (!id || !p.contains(field)) return;
        const Session* s = book_.session(*id, ev.socket.id);
        if (!s) return;
        const bool from_controller = s->controller.socket_id == ev.socket.id;
        // An offer passes only from the controller and an answer only from the target. Candidates
        // set neither flag and go both ways.
        if ((controller_only && !from_controller) || (target_only && from_controller)) return;
        // The peer gets what read returns, not the raw field.
        auto value = read(p[field]);
        if (!value) return;
        json out{{"sessionId", s->id}};
        out[field] = std::move(*value);
        if (from_controller) out["from"] = who(s->controller);
        ctx_.hub.emit_to_socket(s->peer_of(ev.socket.id)->socket_id, event, out);
    }

    void on_offer(SocketEvent& ev) {
        relay(ev, "offer", session_description, "remote-offer", true, false);
    }
    void on_answer(SocketEvent& ev) {
        relay(ev, "answer", session_description, "remote-answer", false, true);
    }
    void on_candidate(SocketEvent& ev) {
        relay(ev, "candidate", ice_candidate, "remote-ice-candidate", false, false);
    }

    // "remote-control-end" {sessionId}: either side; the other hears it.
    void on_end(SocketEvent& ev) {
        const auto id = id_text(ev.payload(), "sessionId");
        if (!id) return;
        // The session is taken out first, so when both sides end it at once the second call finds
        // nothing and sends nothing.
        auto s = book_.end_session(*id, ev.socket.id);
        if (!s) return;
        ctx_.hub.emit_to_socket(s->peer_of(ev.socket.id)->socket_id, "remote-control-end",
                                json{{"sessionId", s->id}});
    }

    void tell(const Fallout& f) {
        // These entries have left the book already, so no later call repeats the messages. A
        // request whose target went away counts as timed out, even if its time was not up.
        for (const auto& [s, to] : f.ended)
            ctx_.hub.emit_to_socket(to.socket_id, "remote-control-end", json{{"sessionId", s.id}});
        for (const auto& r : f.unanswered) answer(r, nullptr, false, true);
        schedule();
    }

    void refuse(SocketEvent& ev, const std::string& text) {
        if (ev.ack)
            ev.ack(json{{"ok", false}, {"success", false}, {"error", text}});
        else
            ctx_.hub.error_msg(ev.socket.id, text);
    }
    // Answers sent without an acknowledgement are dropped without a word: a card answered just
    // after its time ran out is nothing to show the target an error for.
    static void quiet_refusal(SocketEvent& ev, const std::string& text) {
        if (ev.ack) ev.ack(json{{"ok", false}, {"success", false}, {"error", text}});
    }

    // Tells the controllers of requests whose time ran out.
    void catch_up() {
        for (const auto& r : book_.take_expired(ctx_.clock.now_ms()))
            answer(r, nullptr, false, true);
    }

    void schedule() {
        // The timer is a member, so a shared_ptr in its callback would make the object keep itself
        // alive; hence the weak one. Each firing arms the timer again for the next expiry.
        timer_.arm(book_.next_expiry(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->catch_up();
                self->schedule();
            }
        });
    }

    ServerContext& ctx_;
    ChannelStore store_;
    DeadlineTimer timer_;
    Book book_;
};

}  // namespace

void register_remote_control(FeatureRegistry& registry, ServerContext& ctx) {
    std::make_shared<RemoteControl>(ctx)->install(registry);
}

}  // namespace zc
