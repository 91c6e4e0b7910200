/*
 * Sets up one-to-one video calls inside direct conversations by relaying signals between the two
 * parties' sockets. An invite passes the permission checks, enters the call in the CallBook and
 * rings the partner; later signals are accepted only from a party of a call in that book, and may
 * bind the party to a socket or end the call. Lost sockets are noted with their time, and one
 * timer, armed again after each change, sweeps out what has run past its deadline.
 */
#include "features/dm_calls/dm_calls.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/deadline_timer.h"
#include "core/registry.h"
#include "core/request.h"
#include "core/social.h"
#include "features/dm_calls/rules.h"

namespace zc {
namespace {

using dm_calls::Call;
using dm_calls::CallBook;

class DmCalls : public std::enable_shared_from_this<DmCalls> {
public:
    explicit DmCalls(ServerContext& ctx) : ctx_(ctx), store_(ctx), timer_(ctx.loop, ctx.clock) {}

    // shared_from_this needs an owning shared_ptr, so this cannot move into the constructor. The
    // captured pointers then keep the object alive as long as the handlers exist.
    void install(FeatureRegistry& r) {
        r.on_event("dm-call-invite",
                   [self = shared_from_this()](SocketEvent& ev) { self->on_invite(ev); });
        r.on_event("dm-call-signal",
                   [self = shared_from_this()](SocketEvent& ev) { self->on_signal(ev); });
        r.on_disconnect(
            [self = shared_from_this()](const SocketInfo& s) { self->on_disconnect(s); });
        r.limit_events("dm", {"dm-call-invite"});
    }

private:
    void refuse(SocketEvent& ev, const std::string& text) {
        ev.ack(json{{"ok", false}, {"success", false}, {"error", text}});
    }

    std::int64_t grace() const {
        return dm_calls::grace_ms(ctx_.settings.get_or("dm_call_grace_ms", ""));
    }

    // A video call needs both camera and voice, so switching off either one stops calls. Unset
    // settings leave them on.
    bool calls_switched_off() const {
        return ctx_.settings.get_or("camera_global_enabled", "") == "false" ||
               ctx_.settings.get_or("voice_global_enabled", "") == "false";
    }

    // The user's own "auto-decline video calls" switch, as the user record carries it.
    bool calls_off(const AuthUser& user) const {
        // The switch is read by letting the registered hooks fill a scratch record, so this code
        // needs no knowledge of where it is stored. A missing or non-boolean field counts as
        // taking calls.
        json rec = json::object();
        for (const auto& fill : ctx_.registry.user_fields_hooks()) fill(user, rec);
        auto it = rec.find("dmCallsOff");
        return it != rec.end() && it->is_boolean() && it->get<bool>();
    }

    std::string avatar_of(std::int64_t user_id) const {
        json card = json::object();
        for (const auto& fill : ctx_.registry.card_fields_hooks()) fill(user_id, card);
        auto it = card.find("avatar");
        return it != card.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // Every outcome is answered through the acknowledgement. The checks run from the request's
    // form to the conversation, then to permission, and last to whether either side is busy or
    // offline; nothing is entered in the book until all have passed.
    void on_invite(SocketEvent& ev) {
        const AuthUser& me = ev.socket.user;
        const json& p = ev.payload();
        const auto code = code_field(p);
        const auto id_it = p.is_object() ? p.find("callId") : p.end();
        if (!code || !p.is_object() || id_it == p.end() || !id_it->is_string() ||
            !dm_calls::valid_call_id(id_it->get_ref<const std::string&>()))
            return refuse(ev, "Invalid request.");
        const std::string call_id = id_it->get<std::string>();
        const auto c = store_.find_by_code(*code);
        if (!c || !c->is_dm || (me.id != c->dm_user_a && me.id != c->dm_user_b))
            return refuse(ev, "Conversation not found.");
        const std::int64_t partner = me.id == c->dm_user_a ? c->dm_user_b : c->dm_user_a;
        if (partner == me.id) return refuse(ev, "You cannot call yourself.");
        const auto row = ctx_.accounts.find_active_user(partner);
        if (!row) return refuse(ev, "User not found.");
        const std::string name = row->shown_name();
        if (blocked_between(ctx_, me.id, partner)) return refuse(ev, "You cannot call this user.");
        // Administrators are exempt from the server switch only; blocks, friendship and the
        // partner's own switch still apply to them.
        if (!me.is_admin && calls_switched_off())
            return refuse(ev, "Video calls are disabled by an administrator");
        if (!are_friends(ctx_, me.id, partner))
            return refuse(ev, name + " only accepts video calls from friends");
        // The partner is told of the missed attempt as well, although nothing rings.
        if (calls_off(Accounts::to_auth_user(*row))) {
            ctx_.hub.emit_to_user(partner, "dm-call-auto-declined",
                                  json{{"channelCode", *code}, {"fromUsername", shown(me)}});
            return refuse(ev, name + " is not taking video calls right now");
        }
        // This must come before the partner's check: an old call in this conversation also
        // involves the partner, who would otherwise be found busy with the caller's own earlier
        // attempt.
        if (Call* mine = book_.of_user(me.id)) {
            // A caller that starts again in the same conversation replaces its own old call.
            if (mine->code != *code || mine->caller.user != me.id)
                return refuse(ev, "You are already in a call");
            book_.end(*code);
        }
        if (Call* theirs = book_.of_user(partner)) {
            // The partner is in another call: the caller hears "busy" as if the partner's window
            // had said it.
            ev.ack(json{{"ok", true}, {"success", true}});
            json busy =
                envelope(*code, "busy", call_id, partner, theirs->party_of(partner)->socket);
            busy["fromSelf"] = false;
            busy["toSocketId"] = ev.socket.id;
            ctx_.hub.emit_to_socket(ev.socket.id, "dm-call-signal", busy);
            return;
        }
        if (!ctx_.hub.is_online(partner)) return refuse(ev, name + " is offline");
        // A new call reads both parties' names and pictures afresh.
        who_.erase(me.id);
        who_.erase(partner);
        book_.ring(*code, call_id, me.id, ev.socket.id, partner, ctx_.clock.now_ms());
        // The timer is armed after the call is in the book, so that the new call's deadline is
        // counted.
        schedule();
        ev.ack(json{{"ok", true}, {"success", true}});
        json ring = envelope(*code, "ring", call_id, me.id, ev.socket.id);
        ring["fromSelf"] = false;
        ctx_.hub.emit_to_user(partner, "dm-call-signal", ring);
    }

    static std::string shown(const AuthUser& u) {
        return u.display_name.empty() ? u.username : u.display_name;
    }

    // What every relayed signal carries about its sender; the sender is always the socket's user.
    // The name and picture of a party, read once per call: candidates come by the dozen.
    const std::pair<std::string, std::string>& who(std::int64_t user_id) {
        auto it = who_.find(user_id);
        if (it != who_.end()) return it->second;
        const auto row = ctx_.accounts.find_user(user_id);
        // A user without a row gets an empty name, and that result is cached like any other.
        return who_[user_id] = {row ? row->shown_name() : std::string(), avatar_of(user_id)};
    }

    json envelope(const std::string& code, const std::string& kind, const std::string& call_id,
                  std::int64_t from_user, const std::string& from_socket) {
        const auto& [name, avatar] = who(from_user);
        return json{{"channelCode", code},     {"kind", kind},
                    {"callId", call_id},       {"fromSocketId", from_socket},
                    {"fromUserId", from_user}, {"fromUsername", name},
                    {"fromAvatar", avatar}};
    }

    // Relays one signal of a running call. Anything that does not fit, such as an unknown kind, a
    // foreign conversation or the wrong role, is dropped without a reply.
    void on_signal(SocketEvent& ev) {
        const AuthUser& me = ev.socket.user;
        const json& p = ev.payload();
        const auto code = code_field(p);
        if (!code) return;
        const std::string kind = string_field(p, "kind");
        auto fields = dm_calls::signal_fields(kind, p);
        if (!fields) return;
        Call* call = book_.find(*code);
        if (!call || !call->party_of(me.id)) return;
        // A missing or null callId is let through, but one that is given must match the current
        // call, so a late signal from an earlier call in the same conversation cannot disturb the
        // new one.
        if (auto id = p.find("callId");
            id != p.end() && !id->is_null() && (!id->is_string() || *id != call->id))
            return;
        const bool caller = call->caller.user == me.id;
        // Roles are fixed by who placed the call: only the called party may accept or report busy,
        // and only the caller may ring or cancel.
        if ((kind == "accept" || kind == "busy") && caller) return;
        if ((kind == "ring" || kind == "cancel") && !caller) return;
        const std::int64_t partner = call->partner_of(me.id)->user;
        // Checked on each signal, so a block made during a call stops further relaying at once.
        if (blocked_between(ctx_, me.id, partner)) return;

        std::vector<std::string> targets;
        const std::string to = string_field(p, "toSocketId");
        if (!to.empty()) {
            const SocketInfo* t = ctx_.hub.find(to);
            // A named socket must belong to one of the two parties and differ from the sending
            // one, so signals cannot be steered to outsiders.
            if (!t || to == ev.socket.id || (t->user.id != partner && t->user.id != me.id)) return;
            targets.push_back(to);
        } else {
            targets = ctx_.hub.sockets_of_user(partner);
        }
        // The user's other windows learn of an answer or a refusal given here, so that their own
        // ringing stops; everything else addressed to nobody in particular reaches them too.
        if (to.empty() || kind == "accept" || kind == "decline")
            for (const auto& s : ctx_.hub.sockets_of_user(me.id))
                if (s != ev.socket.id && s != to) targets.push_back(s);

        if (kind == "accept") {
            call->accepted = true;
            book_.rebind(*call, me.id, ev.socket.id);
        } else if (kind == "rebind" || kind == "offer" || kind == "answer") {
            // Whoever speaks for a party past ringing is bound to that socket from now on.
            if (caller || call->accepted) book_.rebind(*call, me.id, ev.socket.id);
        }

        json out = envelope(*code, kind, call->id, me.id, ev.socket.id);
        out.update(*fields);
        // One JSON object is reused for all targets, so fromSelf and toSocketId must be set or
        // cleared on every pass, or a copy would carry the previous target's values.
        for (const auto& t : targets) {
            const SocketInfo* s = ctx_.hub.find(t);
            out["fromSelf"] = s && s->user.id == me.id;
            // The copies an addressed answer sends to the sender's other windows are theirs.
            if (!to.empty() && t == to)
                out["toSocketId"] = to;
            else
                out.erase("toSocketId");
            ctx_.hub.emit_to_socket(t, "dm-call-signal", out);
        }
        // The call is ended only after relaying, because the envelope above still reads its id.
        if (kind == "decline" || kind == "cancel" || kind == "hangup" || kind == "busy") {
            book_.end(*code);
            who_.erase(me.id);
            who_.erase(partner);
        }
        schedule();
    }

    void on_disconnect(const SocketInfo& s) {
        // Losing a socket sends nothing to the partner here; that waits for the sweep, which
        // leaves the party time to return and rebind.
        book_.socket_lost(s.id, ctx_.clock.now_ms());
        schedule();
    }

    void schedule() {
        // The timer belongs to this object, so its callback holds a weak pointer; a shared one
        // would make the object keep itself alive.
        timer_.arm(book_.next_deadline(grace()), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->sweep();
        });
    }

    void sweep() {
        // The grace setting is read again at each sweep and each arming, so a changed value needs
        // no restart.
        const auto due = book_.expire(ctx_.clock.now_ms(), grace());
        for (const auto& g : due.gone)
            ctx_.hub.emit_to_user(g.partner, "dm-call-gone",
                                  json{{"channelCode", g.code}, {"fromSocketId", g.socket}});
        // Arms the timer for the next deadline among the calls that remain.
        schedule();
    }

    ServerContext& ctx_;
    ChannelStore store_;
    DeadlineTimer timer_;
    CallBook book_;
    // Filled at first use for each user; a new invite or a closing signal erases the entries of
    // both parties.
    std::map<std::int64_t, std::pair<std::string, std::string>> who_;
};

}  // namespace

void register_dm_calls(FeatureRegistry& registry, ServerContext& ctx) {
    std::make_shared<DmCalls>(ctx)->install(registry);
}

}  // namespace zc
