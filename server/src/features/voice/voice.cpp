/*
 * Connects the voice rules in Stage to sockets, the database and the clock. A request is checked
 * against room access, settings or staff rank, applied to the room's Stage, and the resulting
 * Changes go out as events through announce(). Stages are kept by room code, created on join and
 * erased once idle. One timer serves the earliest deadline of the stages, and room() and
 * live_stage() first end what is overdue, so a late timer does not let an expired session act. The
 * same object passes call signalling between voice sockets and serves the ICE server list over
 * HTTP.
 */
#include "features/voice/voice.h"

#include <map>
#include <memory>
#include <set>

#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/deadline_timer.h"
#include "core/permissions.h"
#include "core/request.h"
#include "core/signalling.h"
#include "core/turn.h"
#include "features/voice/rules.h"

namespace zc {
namespace {

using voice::Changes;
using voice::MicEvent;
using voice::Rank;
using voice::Stage;
using voice::Switches;

// In seconds. It applies when the setting is empty, has a character other than a digit, or is
// longer than six digits.
constexpr std::int64_t default_turn_ttl_s = 3600;

// The room code of a request: `code`, or `channelCode` (SNATCH and moderator requests use it).
std::optional<std::string> room_code(const json& p) {
    // `code` wins when a request carries both names.
    if (auto c = code_field(p, "code")) return c;
    return code_field(p, "channelCode");
}

// Only a JSON true counts. A missing field, the number 1 or the text "true" reads as false, so an
// optional switch in a request is off unless it is clearly set.
bool flag(const json& p, const char* name) {
    if (!p.is_object()) return false;
    auto it = p.find(name);
    return it != p.end() && it->is_boolean() && it->get<bool>();
}

// Holds the stages and answers requests. A Stage pointer or reference must not be used after
// announce(), which may erase an idle stage; handlers therefore read what they need for their
// answer before they announce.
class Voice : public std::enable_shared_from_this<Voice> {
public:
    explicit Voice(ServerContext& ctx) : ctx_(ctx), store_(ctx), timer_(ctx.loop, ctx.clock) {}

    // Needs an object already owned by a shared_ptr, because the handlers are bound with
    // shared_from_this().
    void install(FeatureRegistry& r);

private:
    using Handler = void (Voice::*)(SocketEvent&);
    // Binds a member function to an event name. The lambda holds a shared_ptr, so the object lives
    // as long as the registry keeps the handler.
    void on(FeatureRegistry& r, const char* name, Handler h) {
        r.on_event(name, [self = shared_from_this(), h](SocketEvent& ev) { ((*self).*h)(ev); });
    }

    // --- refusals and room reading ---------------------------------------------------------

    // Stage requests answer {ok: false, error}; without an acknowledgement the text comes as
    // "error-msg", which the client's mic rollback also listens to.
    void refuse(SocketEvent& ev, const std::string& text) {
        if (ev.ack)
            ev.ack(json{{"ok", false}, {"success", false}, {"error", text}});
        else
            ctx_.hub.error_msg(ev.socket.id, text);
    }
    static void accept(SocketEvent& ev, json extra = json::object()) {
        // Set after the caller's fields, so an `extra` that happened to contain these keys could
        // not change the outcome.
        extra["ok"] = true;
        extra["success"] = true;
        ev.ack(extra);
    }

    // The room a request names, when the user may be in it; refused otherwise.
    std::optional<ChannelRow> room(SocketEvent& ev) {
        const auto code = room_code(ev.payload());
        if (!code) {
            refuse(ev, "Invalid request.");
            return std::nullopt;
        }
        auto c = store_.find_by_code(*code);
        // A direct-message channel gets the same answer as an unknown code.
        if (!c || c->is_dm) {
            refuse(ev, "Room not found.");
            return std::nullopt;
        }
        if (!store_.can_enter(*c, ev.socket.user)) {
            refuse(ev, "You cannot enter this room.");
            return std::nullopt;
        }
        // Done before the row is returned, so handlers that call room() can use plain stage_of()
        // afterwards and still see current state. It uses the code stored in the row, which is
        // also the key that on_join() creates stages under.
        catch_up(c->code);
        return c;
    }

    // The room's stage after ending what waited too long: requests never act on a session whose
    // grace period is over, however late the timer runs.
    Stage* live_stage(const std::string& code) {
        catch_up(code);
        return stage_of(code);
    }

    // Looks up without creating: null means that nobody is in voice there and no hand is kept.
    // Only on_join() adds a stage.
    Stage* stage_of(const std::string& code) {
        auto it = stages_.find(code);
        return it == stages_.end() ? nullptr : &it->second;
    }

    // The room and the caller's session in it, for requests that need the caller in voice.
    struct InVoice {
        // The row is a copy, but `stage` refers into `stages_`. Adding other rooms to the map does
        // not move it; erasing this room's stage ends it.
        ChannelRow room;
        Stage& stage;
    };
    std::optional<InVoice> in_voice(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return std::nullopt;
        auto* st = stage_of(c->code);
        // The socket must match as well as the user. A second connection of the same user, or the
        // old one after the session moved, is refused here.
        if (!st || !st->attached(ev.socket.user.id, ev.socket.id)) {
            refuse(ev, "not in voice");
            return std::nullopt;
        }
        return InVoice{*c, *st};
    }

    Switches switches(const ChannelRow& c) const {
        // The switches start on, so a room without settings, or with text that is not a JSON
        // object, has the whole stage enabled.
        Switches sw;
        const auto text = ctx_.db.query_text("SELECT settings FROM channels WHERE id = ?", c.id);
        // With exceptions turned off, bad text gives a discarded value, which fails the
        // is_object() test below instead of throwing.
        const auto parsed = json::parse(text.value_or("{}"), nullptr, false);
        if (!parsed.is_object()) return sw;
        // Only a number equal to zero turns a switch off: {"mic_enabled": 0} disables the mic,
        // while a missing key or a value of another type leaves it on.
        auto on = [&](const char* key) {
            auto it = parsed.find(key);
            return it == parsed.end() || !(it->is_number() && it->get<double>() == 0);
        };
        sw.mic = on("mic_enabled");
        sw.queue = on("queue_enabled");
        sw.snatch = on("snatch_enabled");
        sw.podcast = on("podcast_enabled");
        return sw;
    }

    // No row means not restricted; a row counts only when its `voice_disabled` is not zero.
    bool voice_restricted(const ChannelRow& c, std::int64_t user_id) const {
        return ctx_.db
                   .query_int(
                       "SELECT voice_disabled FROM room_restrictions WHERE channel_id = ? "
                       "AND user_id = ?",
                       c.id, user_id)
                   .value_or(0) != 0;
    }

    // Here the row itself is the mark, whatever else it holds.
    bool disabled_in_room(const ChannelRow& c, std::int64_t user_id) const {
        return ctx_.db
            .query_int("SELECT 1 FROM room_disabled_users WHERE channel_id = ? AND user_id = ?",
                       c.id, user_id)
            .has_value();
    }

    // The tables are read when the function is called, not when it is built, so a handover sees
    // the restrictions of that moment. The row is copied into the lambda, but `this` is a plain
    // pointer: use the function within the call it was made for and do not store it.
    voice::MaySpeak may_speak(const ChannelRow& c) const {
        return [this, c](std::int64_t id) {
            return !voice_restricted(c, id) && !disabled_in_room(c, id);
        };
    }

    // The one place the room-staff rank of a user is read; the administrator flag comes from the
    // permission engine.
    Rank voice_rank(const ChannelRow& c, std::int64_t user_id) const {
        const RoomRank rank = ChannelStore(ctx_).room_rank(c, user_id);
        // Turns the rank back into the level text that rank_from() takes. An owner has no level
        // and is passed as a flag instead; everyone else gets "".
        const char* level = rank == RoomRank::kagawad ? "senior"
                            : rank == RoomRank::tanod ? "enforcer"
                                                      : "";
        return voice::rank_from(Permissions(ctx_).standing(user_id, c.id).admin,
                                rank == RoomRank::owner, level);
    }
    Rank rank_of_user(const ChannelRow& c, std::int64_t user_id) const {
        return voice_rank(c, user_id);
    }

    // No row reads as 0, the value for "not limited".
    int bitrate(const ChannelRow& c) const {
        return static_cast<int>(
            ctx_.db.query_int("SELECT bitrate FROM voice_room_settings WHERE channel_id = ?", c.id)
                .value_or(0));
    }

    // The setting is read again for each disconnect or leave. A deadline already written into a
    // session or hand is not recalculated when it changes.
    std::int64_t grace_ms() const {
        return voice::resume_grace_ms(ctx_.settings.get_or("voice_resume_grace_ms", ""));
    }

    json card(const AuthUser& user) const {
        json c = ctx_.accounts.user_card(user.id, ctx_.registry);
        // The shared card uses `display_name`, while voice events and queue_json() read
        // `displayName`. The user name fills in only when the card has no `display_name` key.
        c["displayName"] = c.value("display_name", user.username);
        c["isMuted"] = false;  // the client reports its own mute after joining
        return c;
    }

    // Falls back to the user name, so notices such as "mic-removed" do not show an empty name.
    std::string shown_name(const AuthUser& user) const {
        return user.display_name.empty() ? user.username : user.display_name;
    }

    // --- sending ---------------------------------------------------------------------------

    static json scoped(const std::string& code, json payload = json::object()) {
        // Both names are written because room events are read under either, just as room_code()
        // accepts either. The payload is taken by value, so the caller's object is not changed.
        payload["code"] = code;
        payload["channelCode"] = code;
        return payload;
    }

    // To every session socket of the room's voice.
    void to_voice(const Stage& st, const std::string& code, std::string_view event,
                  const json& payload, const std::string& except_socket = {}) {
        // Encoded once and reused for each socket. Sessions waiting for a resume have no socket
        // and are skipped. The default `except_socket` is empty and excludes nobody, since an
        // attached session has a non-empty id.
        const auto packet = Hub::encode_event(event, scoped(code, payload));
        for (const auto& s : st.sessions())
            if (s.attached() && s.socket_id != except_socket)
                ctx_.hub.send_to_socket(s.socket_id, packet);
    }

    // To every socket with the room's window open and every session socket of its voice.
    void to_room(const Stage* st, const std::string& code, std::string_view event,
                 const json& payload, const std::string& except_socket = {}) {
        const auto packet = Hub::encode_event(event, scoped(code, payload));
        const auto hub_room = room_hub_name(code);
        ctx_.hub.send_to_room(hub_room, packet, except_socket);
        if (!st) return;
        // A socket may have the room's window open and be in its voice too. Collecting the window
        // sockets first lets the loop send only to voice sockets that the room send did not reach,
        // so nobody gets the event twice.
        const auto members = ctx_.hub.room_members(hub_room);
        const std::set<std::string> open(members.begin(), members.end());
        for (const auto& s : st->sessions())
            if (s.attached() && s.socket_id != except_socket && !open.count(s.socket_id))
                ctx_.hub.send_to_socket(s.socket_id, packet);
    }

    void to_socket(const std::string& socket_id, const std::string& code, std::string_view event,
                   const json& payload) {
        ctx_.hub.emit_to_socket(socket_id, event, scoped(code, payload));
    }

    // Sessions waiting for a resume are included, so a short loss of connection does not make a
    // user vanish from the roster. A missing stage gives an empty list.
    static json users_json(const Stage* st) {
        json users = json::array();
        if (st)
            for (const auto& s : st->sessions()) users.push_back(s.card);
        return users;
    }
    // JSON null stands for a free mic and also for a room without a stage.
    static json owner_json(const Stage* st) {
        return st && st->owner() ? json(*st->owner()) : json(nullptr);
    }
    json queue_json(const Stage* st) const {
        json q = json::array();
        if (!st) return q;
        for (const auto& h : st->queue()) {
            json entry{{"userId", h.user_id}, {"raisedAt", h.raised_at}};
            // A hand can outlast its session when the user left keeping it, so the names then come
            // from the account. If that is gone too, the entry carries only the id and the time.
            if (const auto* s = st->session(h.user_id)) {
                entry["username"] = s->card.value("username", "");
                entry["displayName"] = s->card.value("displayName", "");
            } else if (auto row = ctx_.accounts.find_user(h.user_id)) {
                entry["username"] = row->username;
                entry["displayName"] = row->shown_name();
            }
            q.push_back(std::move(entry));
        }
        return q;
    }
    // Each call uses up a stamp, which is why this is not const. Build a roster only when it is
    // sent. A null stage is allowed and gives an empty roster, still with a new stamp.
    json roster_json(const Stage* st, const std::string& code) {
        return json{{"users", users_json(st)},
                    {"micOwnerId", owner_json(st)},
                    {"raisedHandQueue", queue_json(st)},
                    {"timestamp", stamps_[code].next(ctx_.clock.now_ms())}};
    }
    // Without guests there is no shared mic, so `ownerId` is null even while someone holds the mic
    // alone.
    static json co_mic_json(const Stage& st) {
        return json{{"ownerId", st.guests().empty() ? json(nullptr) : owner_json(&st)},
                    {"userIds", st.guests()}};
    }

    // Tells everyone concerned what one step changed.
    void announce(const std::string& code, const Changes& ch) {
        // Looked up again because callers may have no stage at all, as when a hand is lowered in a
        // room nobody is in. The helpers below accept null for that case.
        const Stage* st = stage_of(code);
        if (st) {
            // The session has already ended, so these go to those who remain and not to the user
            // who left.
            for (const auto& left : ch.left)
                to_voice(*st, code, "voice-user-left", {{"user", left}});
            // Voice sockets get a separate event for each way the mic can change: claimed by its
            // new owner, handed over by the rules, or let go with nobody taking it. Note the
            // different keys, `micOwnerId` and `newOwner`.
            switch (ch.mic) {
                case MicEvent::claimed:
                    to_voice(*st, code, "mic-owner-change", {{"micOwnerId", owner_json(st)}});
                    break;
                case MicEvent::handed:
                    to_voice(*st, code, "mic-owner-changed", {{"newOwner", owner_json(st)}});
                    break;
                case MicEvent::released:
                    to_voice(*st, code, "mic-ownership-released", json::object());
                    break;
                case MicEvent::none:
                    break;
            }
            if (ch.co_mic) to_voice(*st, code, "co-mic-update", co_mic_json(*st));
            if (ch.jump)
                to_voice(*st, code, "jump-state-updated", {{"jumpUsers", st->jump_users()}});
            for (auto id : ch.lowered) to_voice(*st, code, "hand-lowered", {{"userId", id}});
            for (auto id : ch.raised) to_voice(*st, code, "hand-raised", {{"userId", id}});
        }
        // From here on the events also reach sockets that only have the room's window open. They
        // get one event for any mic change, with the owner as it stands now.
        if (ch.mic != MicEvent::none)
            to_room(st, code, "mic-owner-update", {{"micOwnerId", owner_json(st)}});
        if (ch.queue)
            to_room(st, code, "raised-hands-update",
                    {{"queue", queue_json(st)},
                     {"timestamp", stamps_[code].next(ctx_.clock.now_ms())}});
        // The roster repeats the owner and the queue, so changes to those send it too. It comes
        // after the queue update and so has the later stamp: with the clock at 5000 and a last
        // stamp of 4000, the queue is sent with 5000 and the roster with 5001.
        if (ch.roster || ch.queue || ch.mic != MicEvent::none)
            to_room(st, code, "voice-users-update", roster_json(st, code));
        // The registry hears of each ended session. The camera stays only for the user whose own
        // leave asked for it, because the same Changes could name somebody else as well.
        for (const auto& left : ch.left)
            if (auto id = id_field(left, "id"))
                ctx_.registry.voice_left(code, *id, keep_camera_ && *id == leaving_user_);
        // Must come after the last use of `st`, which dangles if the stage is erased. The timer is
        // set afterwards, so it no longer counts an erased stage.
        forget_if_idle(code);
        schedule();
    }

    // A kept hand alone is enough to hold the stage, even with no session left.
    void forget_if_idle(const std::string& code) {
        auto it = stages_.find(code);
        if (it != stages_.end() && it->second.idle()) stages_.erase(it);
    }

    // --- timers ----------------------------------------------------------------------------

    void schedule() {
        std::optional<std::int64_t> at;
        // One timer covers all rooms, so only the earliest deadline matters: with rooms due at
        // 50000 and 42000 it is set for 42000, and the sweep then sets it again for the other.
        for (const auto& [code, st] : stages_)
            if (auto d = st.next_deadline(); d && (!at || *d < *at)) at = d;
        // The timer belongs to this object, so a shared_ptr in its callback would keep the object
        // alive through itself. The weak pointer avoids that cycle, and the sweep is skipped once
        // the object is gone.
        timer_.arm(at, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->sweep();
        });
    }

    void sweep() {
        std::vector<std::string> codes;
        // The codes are copied first because catch_up() may erase a stage through announce(),
        // which would break a loop running over the map itself.
        for (const auto& [code, st] : stages_) codes.push_back(code);
        for (const auto& code : codes) catch_up(code);
        // Needed even though announce() also schedules: if the timer ran early and nothing was
        // due, no announcement was made and the timer would stay unset.
        schedule();
    }

    // Ends overdue sessions, kept hands and invitations of one room and announces the result.
    // Ending a session may free the mic, so expire() also needs the switches and the speaking
    // check for a handover.
    void catch_up(const std::string& code) {
        auto* st = stage_of(code);
        const auto now = ctx_.clock.now_ms();
        const auto due = st ? st->next_deadline() : std::nullopt;
        // Leaves before the database is read, which keeps this cheap enough to run on each
        // request. A deadline equal to the present time counts as due.
        if (!due || *due > now) return;
        const auto c = store_.find_by_code(code);
        // When the room's row is gone, expiry still has to run, so it goes on with default
        // switches and an empty speaking check.
        const Switches sw = c ? switches(*c) : Switches{};
        announce(code, st->expire(now, sw, c ? may_speak(*c) : voice::MaySpeak{}));
    }

    // --- sessions --------------------------------------------------------------------------

    void on_join(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        if (!c->voice_enabled) return refuse(ev, "Voice is turned off in this room.");
        if (disabled_in_room(*c, ev.socket.user.id))
            return refuse(ev, "You have been disabled in this room.");
        // Creates the stage for the first user in. The refusals are above this line, so a refused
        // join leaves no empty stage behind.
        auto& st = stages_[c->code];
        auto joined = st.join(ev.socket.user.id, ev.socket.id, card(ev.socket.user));
        const auto& code = c->code;
        // The snapshot is taken after the join, so the list already contains the caller. It is
        // sent before the announcement, which gives the new client a full picture before the
        // updates that build on it.
        to_socket(ev.socket.id, code, "voice-existing-users",
                  {{"users", users_json(&st)},
                   {"micOwnerId", owner_json(&st)},
                   {"voiceBitrate", bitrate(*c)}});
        json states = json::object();
        for (const auto& s : st.sessions()) states[std::to_string(s.user_id)] = s.speaking;
        to_socket(ev.socket.id, code, "voice-speaking-states", {{"states", states}});
        // Co-mic and SNATCH states are sent only when there is something in them; a client that
        // gets neither event can take both as empty.
        if (!st.guests().empty()) to_socket(ev.socket.id, code, "co-mic-update", co_mic_json(st));
        if (!st.jump_users().empty())
            to_socket(ev.socket.id, code, "jump-state-updated", {{"jumpUsers", st.jump_users()}});
        // A session that merely moved to this socket is already known to the others, so they are
        // not told of an arrival.
        if (joined.fresh)
            to_voice(st, code, "voice-user-joined", {{"user", st.session(ev.socket.user.id)->card}},
                     ev.socket.id);
        if (ev.ack) accept(ev);
        announce(code, joined.changes);
        ctx_.registry.voice_joined(code, ev.socket.user.id, ev.socket.id);
    }

    void on_leave(SocketEvent& ev) {
        // Does not go through room(), so a user who may no longer enter the room can still leave
        // its voice. Requests that do not match a session are ignored without an answer.
        const auto code = room_code(ev.payload());
        if (!code) return;
        auto* st = live_stage(*code);
        // After the session has moved to a new socket, a late leave from the old one must not end
        // it.
        if (!st || !st->attached(ev.socket.user.id, ev.socket.id)) return;
        end_session(*code, ev.socket.user.id, flag(ev.payload(), "keepHand"),
                    flag(ev.payload(), "keepCamera"));
        if (ev.ack) accept(ev);
    }

    // The common end of a session for a leave request, leaving the room and being disabled there.
    // The grace period passed on applies to a kept hand, not to the session, which ends at once.
    void end_session(const std::string& code, std::int64_t user_id, bool keep_hand,
                     bool keep_camera = false) {
        auto* st = stage_of(code);
        if (!st) return;
        const auto c = store_.find_by_code(code);
        const Switches sw = c ? switches(*c) : Switches{};
        const auto ch = st->leave(user_id, keep_hand, ctx_.clock.now_ms(), grace_ms(), sw,
                                  c ? may_speak(*c) : voice::MaySpeak{});
        // These two fields carry the camera choice into announce(), which has no parameter for it.
        // The flag is cleared right after, so that later announcements do not keep a camera by
        // mistake.
        keep_camera_ = keep_camera;
        leaving_user_ = user_id;
        announce(code, ch);
        keep_camera_ = false;
    }

    void on_resume(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        auto* st = stage_of(c->code);
        // room() has already ended overdue sessions. With the 45000 ms default, a socket lost at
        // 100000 can resume at 140000, but at 146000 the session is gone and the user must join
        // again.
        if (!st || !st->resume(ev.socket.user.id, ev.socket.id)) return refuse(ev, "not in voice");
        // The answer holds the current roster because the client may have missed updates while
        // away. Others are sent nothing, since the waiting session never left their list.
        accept(ev, {{"users", users_json(st)},
                    {"micOwnerId", owner_json(st)},
                    {"voiceBitrate", bitrate(*c)}});
        // The session no longer has a deadline, so the timer may now be set for too early a time.
        schedule();
    }

    // The session waits for a resume; a user who was speaking is not any more.
    void on_disconnect(const SocketInfo& s) {
        bool any = false;
        // One socket may be in the voice of several rooms. The loop sends directly instead of
        // calling announce(), which could erase a stage while the map is being walked.
        for (auto& [code, st] : stages_) {
            const auto* session = st.by_socket(s.id);
            // Read before detach(), which takes the socket id off the session and with it the
            // means of finding it by that id.
            const bool was_speaking = session && session->speaking;
            const auto user = st.detach(s.id, ctx_.clock.now_ms(), grace_ms());
            if (!user) continue;
            any = true;
            if (was_speaking)
                to_voice(st, code, "voice-speaking-update",
                         {{"userId", *user}, {"speaking", false}});
        }
        if (any) schedule();
    }

    void on_room_left(const std::string& code, std::int64_t user_id, const std::string& socket_id) {
        auto* st = stage_of(code);
        if (!st) return;
        const auto* s = st->session(user_id);
        // An empty id means that the user left on all sockets. Otherwise it must be the session's
        // own: closing another tab does not end voice, and neither does a socket that is already
        // detached, whose session goes on waiting out its grace period.
        if (!s || (!socket_id.empty() && s->socket_id != socket_id)) return;
        end_session(code, user_id, false);
    }

    // A user whose voice was restricted leaves the mic, the queue and SNATCH; a user disabled in
    // the room leaves its voice.
    void on_room_restricted(const std::string& code, std::int64_t user_id,
                            const std::string& what) {
        auto* st = stage_of(code);
        if (!st || !st->session(user_id)) return;
        if (what == "disabled") return end_session(code, user_id, false);
        if (what != "voice") return;
        const auto c = store_.find_by_code(code);
        if (!c) return;
        Changes ch;
        // The hand and SNATCH go first, because taking the user off the mic hands it to someone
        // waiting, and that must not be the same user again. The three steps share one Changes, so
        // others get a single round of updates.
        st->lower(user_id, ch);
        st->disarm(user_id, ch);
        st->take_off_mic(user_id, switches(*c), may_speak(*c), ch);
        announce(code, ch);
    }

    // --- signalling ------------------------------------------------------------------------

    // Passes an offer, answer or candidate on only between two sockets of one room's voice;
    // anything else is dropped without a word.
    void relay(SocketEvent& ev, const char* field, std::optional<json> (*read)(const json&),
               std::string_view event) {
        const json& p = ev.payload();
        const auto code = code_field(p);
        const auto target = id_field(p, "targetUserId");
        // A request naming the sender as target is dropped. The field must be present because
        // p[field] below is a read of a const object, which requires the key to exist.
        if (!code || !target || *target == ev.socket.user.id || !p.contains(field)) return;
        const auto* st = live_stage(*code);
        // Being attached in this room's voice is the permission here, so the room's row is not
        // read for each candidate.
        if (!st || !st->attached(ev.socket.user.id, ev.socket.id)) return;
        const auto* to = st->session(*target);
        if (!to || !to->attached()) return;
        // `read` gives the value to pass on, or nothing when it does not accept the input. The
        // sender's id and name are taken from the socket, so `from` does not depend on what the
        // request says.
        auto value = read(p[field]);
        if (!value) return;
        json out = scoped(
            *code, {{"from", {{"id", ev.socket.user.id}, {"username", ev.socket.user.username}}}});
        out[field] = std::move(*value);
        ctx_.hub.emit_to_socket(to->socket_id, event, out);
    }

    void on_peer_ready(SocketEvent& ev) {
        const json& p = ev.payload();
        const auto code = code_field(p);
        const auto target = id_field(p, "targetUserId");
        if (!code || !target) return;
        const auto* st = live_stage(*code);
        // The target must be on the mic, as only then is there audio to negotiate again.
        if (!st || !st->attached(ev.socket.user.id, ev.socket.id) || !st->on_mic(*target)) return;
        const auto* to = st->session(*target);
        if (!to || !to->attached()) return;
        // The roles swap on the way: when user 7 names speaker 12, the event goes to 12 with
        // `targetUserId` 7, the peer to renegotiate with.
        to_socket(to->socket_id, *code, "renegotiate-audio", {{"targetUserId", ev.socket.user.id}});
    }

    // Needs only the right to enter the room, not a session, so someone looking at the room from
    // outside voice can ask for the roster.
    void on_request_users(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        to_socket(ev.socket.id, c->code, "voice-users-update",
                  roster_json(stage_of(c->code), c->code));
    }

    // --- the mic ---------------------------------------------------------------------------

    // Refuses a stage request of a user who may not speak now.
    bool may_use_mic(SocketEvent& ev, const ChannelRow& c, const Switches& sw) {
        // Takes the switches from the caller, so a handler that needs more of them reads the
        // settings once.
        if (!sw.mic) {
            refuse(ev, "The mic is turned off in this room.");
            return false;
        }
        if (voice_restricted(c, ev.socket.user.id)) {
            refuse(ev, "Your voice is restricted in this room.");
            return false;
        }
        return true;
    }

    void on_claim(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v || !may_use_mic(ev, v->room, switches(v->room))) return;
        Changes ch;
        // A returned text is the reason for refusal; nothing is announced then. On success the
        // answer goes out before the events.
        if (auto why = v->stage.claim(ev.socket.user.id, ch)) return refuse(ev, *why);
        accept(ev, {{"micOwnerId", ev.socket.user.id}});
        announce(v->room.code, ch);
    }

    void on_release(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v) return;
        // The mic switch and restrictions are not checked for the caller, so the mic can still be
        // let go after it was turned off. They are passed on to decide who may get it next.
        const auto ch = v->stage.release(ev.socket.user.id, switches(v->room), may_speak(v->room));
        if (ev.ack) accept(ev);
        announce(v->room.code, ch);
    }

    void on_jump_release(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v) return;
        // A free mic is an empty optional, which differs from each user id, so this refuses then
        // as well.
        if (v->stage.owner() != ev.socket.user.id) return refuse(ev, "You do not hold the mic.");
        const auto ch = v->stage.release(ev.socket.user.id, switches(v->room), may_speak(v->room));
        accept(ev);
        announce(v->room.code, ch);
    }

    // --- hands -----------------------------------------------------------------------------

    void on_raise(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v) return;
        const auto sw = switches(v->room);
        if (!may_use_mic(ev, v->room, sw)) return;
        if (!sw.queue) return refuse(ev, "The hand queue is turned off in this room.");
        Changes ch;
        if (auto why = v->stage.raise(ev.socket.user.id, ctx_.clock.now_ms(), ch))
            return refuse(ev, *why);
        accept(ev);
        announce(v->room.code, ch);
    }

    // Lowering one's own hand needs no session: a hand kept across a leave can be lowered too.
    void on_lower(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        Changes ch;
        // Lowering a hand that is not up, or in a room without a stage, is answered as a success.
        if (auto* st = stage_of(c->code)) st->lower(ev.socket.user.id, ch);
        if (ev.ack) accept(ev);
        announce(c->code, ch);
    }

    void on_unraise(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        const auto target = id_field(ev.payload(), "userId");
        if (!target) return refuse(ev, "Invalid request.");
        // The caller needs staff rank but no session, so staff can tidy the queue without joining
        // voice.
        if (!voice::may_unraise_hand(voice_rank(*c, ev.socket.user.id)))
            return refuse(ev, "Only the room's staff can do that.");
        Changes ch;
        if (auto* st = stage_of(c->code)) st->lower(*target, ch);
        if (ev.ack) accept(ev);
        announce(c->code, ch);
    }

    // --- SNATCH ----------------------------------------------------------------------------

    void on_jump_activate(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v) return;
        const auto sw = switches(v->room);
        if (!may_use_mic(ev, v->room, sw)) return;
        if (!sw.snatch) return refuse(ev, "SNATCH is turned off in this room.");
        Changes ch;
        // Gets the switches and the speaking check because arming while the mic is free hands it
        // over at once. `ch` may therefore hold a mic change besides the SNATCH list.
        if (auto why = v->stage.arm(ev.socket.user.id, sw, may_speak(v->room), ch))
            return refuse(ev, *why);
        accept(ev);
        announce(v->room.code, ch);
    }

    void on_jump_deactivate(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v) return;
        // Neither the mic switch nor a restriction is checked, so a user can always withdraw from
        // SNATCH.
        Changes ch;
        v->stage.disarm(ev.socket.user.id, ch);
        accept(ev);
        announce(v->room.code, ch);
    }

    // --- co-mic ----------------------------------------------------------------------------

    void on_co_mic_invite(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v) return;
        const auto target = id_field(ev.payload(), "targetUserId");
        if (!target) return refuse(ev, "Invalid request.");
        // Only the exact text "true" enables the feature; an unset value counts as off. The
        // migration below writes "true" as the starting value.
        if (ctx_.settings.get_or("co_mic_enabled", "") != "true")
            return refuse(ev, "Co-mic is turned off.");
        const auto sw = switches(v->room);
        if (!sw.mic) return refuse(ev, "The mic is turned off in this room.");
        if (!sw.podcast) return refuse(ev, "Podcasting is turned off in this room.");
        // Checked only for the mic's owner and a target in voice. In other cases invite() gives
        // its own reason, so the caller is not told about someone's restriction.
        if (v->stage.owner() == ev.socket.user.id && v->stage.session(*target) &&
            voice_restricted(v->room, *target))
            return refuse(ev, "That user's voice is restricted in this room.");
        if (auto why = v->stage.invite(ev.socket.user.id, *target, ctx_.clock.now_ms()))
            return refuse(ev, *why);
        // The session is used without a null check, so this depends on invite() succeeding only
        // for a target who has one.
        to_socket(v->stage.session(*target)->socket_id, v->room.code, "co-mic-invite",
                  {{"ownerId", ev.socket.user.id},
                   {"ownerName", shown_name(ev.socket.user)},
                   {"expiresIn", voice::co_mic_invite_ms}});
        accept(ev);
        // Nothing is announced here, so the timer must be set directly for the new deadline: an
        // invitation made at 100000 runs out at 160000.
        schedule();
    }

    void on_co_mic_respond(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v) return;
        const bool yes = flag(ev.payload(), "accept");
        // Only accepting needs the right to use the mic. Declining works even when the mic is off
        // or the guest is restricted.
        if (yes && !may_use_mic(ev, v->room, switches(v->room))) return;
        const auto owner = v->stage.owner();
        Changes ch;
        if (auto why = v->stage.respond(ev.socket.user.id, yes, ctx_.clock.now_ms(), ch))
            return refuse(ev, *why);
        // A refusal concerns only the owner, so it goes to that one socket, and only if the owner
        // is connected at the moment.
        if (!yes && owner)
            if (const auto* o = v->stage.session(*owner); o && o->attached())
                to_socket(o->socket_id, v->room.code, "co-mic-declined",
                          {{"username", shown_name(ev.socket.user)}});
        accept(ev, {{"userIds", v->stage.guests()}});
        announce(v->room.code, ch);
    }

    void on_co_mic_remove(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v) return;
        const auto target = id_field(ev.payload(), "targetUserId");
        if (!target) return refuse(ev, "Invalid request.");
        if (v->stage.owner() != ev.socket.user.id)
            return refuse(ev, "Only the mic owner can do that.");
        Changes ch;
        if (!v->stage.leave_co_mic(*target, ch)) return refuse(ev, "That user is not on the mic.");
        // Being taken off the mic does not end the session, so the target's socket can still be
        // found after the removal.
        tell_removed(v->stage, v->room.code, *target, ev.socket.user);
        accept(ev);
        announce(v->room.code, ch);
    }

    void on_co_mic_leave(SocketEvent& ev) {
        auto v = in_voice(ev);
        if (!v) return;
        Changes ch;
        // The result is ignored on purpose of the protocol: a user who was not a guest gets the
        // same success, and the empty Changes announce nothing.
        v->stage.leave_co_mic(ev.socket.user.id, ch);
        if (ev.ack) accept(ev);
        announce(v->room.code, ch);
    }

    void tell_removed(const Stage& st, const std::string& code, std::int64_t target,
                      const AuthUser& by) {
        if (const auto* s = st.session(target); s && s->attached())
            to_socket(s->socket_id, code, "mic-removed", {{"byName", shown_name(by)}});
    }

    // --- staff -----------------------------------------------------------------------------

    void on_force_remove(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        const auto target = id_field(ev.payload(), "targetUserId");
        if (!target) return refuse(ev, "Invalid request.");
        const auto actor = voice_rank(*c, ev.socket.user.id);
        // Testing against the lowest rank asks whether the caller may remove anybody at all, which
        // picks the right message. A Tanod stops here; a Kagawad passes, but is stopped by the
        // next test when the target is a Kagawad too.
        if (!voice::may_force_remove(actor, Rank::member))
            return refuse(ev, "Only the room's staff can do that.");
        if (!voice::may_force_remove(actor, rank_of_user(*c, *target)) ||
            *target == ev.socket.user.id)
            return refuse(ev, "You cannot act on staff of your own rank or higher.");
        auto* st = stage_of(c->code);
        Changes ch;
        if (!st || !st->on_mic(*target)) return refuse(ev, "That user is not on the mic.");
        // Told before the mic moves, so the target learns who did it before the general mic events
        // arrive.
        tell_removed(*st, c->code, *target, ev.socket.user);
        st->take_off_mic(*target, switches(*c), may_speak(*c), ch);
        accept(ev);
        announce(c->code, ch);
    }

    void on_refresh_user(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        const auto target = id_field(ev.payload(), "userId");
        if (!target) return refuse(ev, "Invalid request.");
        if (!voice::may_refresh_voice(voice_rank(*c, ev.socket.user.id)))
            return refuse(ev, "Only the room's staff can do that.");
        const auto* st = stage_of(c->code);
        const auto* s = st ? st->session(*target) : nullptr;
        if (!s || !s->attached()) return refuse(ev, "That user is not in voice.");
        // Only asks the target's client to act; the session and the stage stay as they are.
        to_socket(s->socket_id, c->code, "voice-refresh-requested",
                  {{"byName", shown_name(ev.socket.user)}});
        accept(ev);
    }

    void on_set_bitrate(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        const json& p = ev.payload();
        // The value is read before the rank, so a bad request gets "Invalid request." whoever
        // sends it. 64 passes and 0 means no limit, while 5 and 511 are refused.
        const auto value =
            p.contains("bitrate") ? voice::bitrate_value(p["bitrate"]) : std::nullopt;
        if (!value) return refuse(ev, "Invalid request.");
        if (!voice::may_set_bitrate(voice_rank(*c, ev.socket.user.id)))
            return refuse(ev, "Only the room's staff can do that.");
        // One row per room: the first change inserts it and later ones overwrite it. The value
        // outlives the stage, and users who join later get it in "voice-existing-users".
        ctx_.db.exec(
            "INSERT INTO voice_room_settings(channel_id, bitrate) VALUES(?, ?) "
            "ON CONFLICT(channel_id) DO UPDATE SET bitrate = excluded.bitrate",
            c->id, *value);
        if (const auto* st = stage_of(c->code))
            to_voice(*st, c->code, "voice-bitrate-updated", {{"bitrate", *value}});
        accept(ev, {{"bitrate", *value}});
    }

    // --- speaking and quality ----------------------------------------------------------------

    void on_speaking(SocketEvent& ev) {
        const auto code = code_field(ev.payload());
        if (!code) return;
        auto* st = live_stage(*code);
        if (!st || !st->attached(ev.socket.user.id, ev.socket.id)) return;
        // Refused for users who are neither owner nor guest, so a listener cannot appear as
        // speaking. The event then sends the value held in the session, not the one in the
        // request.
        if (!st->set_speaking(ev.socket.user.id, flag(ev.payload(), "speaking"))) return;
        to_voice(*st, *code, "voice-speaking-update",
                 {{"userId", ev.socket.user.id},
                  {"speaking", st->session(ev.socket.user.id)->speaking}});
    }

    // The user's own mute, shown on their row by everyone who sees the room's roster.
    void on_mute(SocketEvent& ev) {
        const auto code = room_code(ev.payload());
        if (!code) return;
        auto* st = live_stage(*code);
        auto* s = st ? st->attached(ev.socket.user.id, ev.socket.id) : nullptr;
        if (!s) return;
        const bool muted = flag(ev.payload(), "muted");
        // A repeated report changes nothing and is dropped, which saves sending the whole roster
        // to the room again.
        if (s->card.value("isMuted", false) == muted) return;
        // Written into the card itself, so later rosters and snapshots for new arrivals show it
        // too.
        s->card["isMuted"] = muted;
        to_room(st, *code, "voice-users-update", roster_json(st, *code));
    }

    void on_pod_speaking(SocketEvent& ev) {
        const auto code = code_field(ev.payload());
        if (!code) return;
        const auto* st = stage_of(*code);
        if (!st || !st->attached(ev.socket.user.id, ev.socket.id) || !st->on_mic(ev.socket.user.id))
            return;
        // Passed on without being stored, and also to those who only have the room's window open.
        // That differs from "voice-speaking", which updates the session and stays within voice.
        to_room(st, *code, "pod-speaking-update",
                {{"userId", ev.socket.user.id}, {"speaking", flag(ev.payload(), "speaking")}},
                ev.socket.id);
    }

    void on_performance(SocketEvent& ev) {
        const json& p = ev.payload();
        const auto code = room_code(p);
        if (!code || !p.contains("metrics") || !p["metrics"].is_object()) return;
        auto* st = stage_of(*code);
        auto* s = st ? st->attached(ev.socket.user.id, ev.socket.id) : nullptr;
        if (!s) return;
        // Built from a fixed list of keys and only from numbers, so a client cannot make the
        // session store other or larger data. The new report replaces the last one whole: a key
        // missing this time is not carried over.
        json metrics = json::object();
        for (const char* key : {"ping", "jitter", "packetLoss", "fps", "cpuMs", "lastUpdated"})
            if (auto it = p["metrics"].find(key); it != p["metrics"].end() && it->is_number())
                metrics[key] = *it;
        s->metrics = std::move(metrics);
    }

    // --- ICE servers -------------------------------------------------------------------------

    void on_ice_servers(const HttpRequest& req, Reply reply) {
        const auto ttl_text = ctx_.settings.get_or("turn_credential_ttl_s", "");
        std::int64_t ttl = default_turn_ttl_s;
        // At most six digits and nothing else, so stoll() can neither throw nor overflow. "30"
        // becomes 60, "86400" is used as it is, and "1000000" has seven digits and falls back to
        // 3600.
        if (!ttl_text.empty() && ttl_text.size() < 7 &&
            ttl_text.find_first_not_of("0123456789") == std::string::npos)
            ttl = std::max<std::int64_t>(60, std::stoll(ttl_text));
        // Saved by an administrator, else from the server's environment.
        const TurnConfig turn = turn_config(ctx_.settings);
        reply(HttpResponse::ok(
            json{{"iceServers", voice::ice_servers(turn.urls.value, turn.secret.value,
                                                   ctx_.settings.get_or("ice_servers_fallback", ""),
                                                   req.user->id, ctx_.clock.now_ms(), ttl,
                                                   turn.username.value, turn.password.value)}}));
    }

    ServerContext& ctx_;
    ChannelStore store_;
    DeadlineTimer timer_;
    std::map<std::string, Stage> stages_;              // by room code
    // Outlives the stage on purpose: when voice in a room ends and starts again, new stamps must
    // still be higher than those clients have already seen.
    std::map<std::string, voice::StampClock> stamps_;  // by room code, kept for good
    // While a `voice-leave` that keeps its camera is announced.
    bool keep_camera_ = false;
    // Has a meaning only while `keep_camera_` is true; it keeps its old value afterwards.
    std::int64_t leaving_user_ = 0;
};

void Voice::install(FeatureRegistry& r) {
    // OR IGNORE leaves an existing co-mic setting alone. Deleting a channel also deletes its
    // bitrate row through the foreign key.
    r.add_migration("voice-001-room-settings",
                    "CREATE TABLE voice_room_settings ("
                    " channel_id INTEGER PRIMARY KEY REFERENCES channels(id) ON DELETE CASCADE,"
                    " bitrate INTEGER NOT NULL DEFAULT 0);"
                    "INSERT OR IGNORE INTO server_settings(key, value) "
                    "VALUES('co_mic_enabled', 'true');");
    // Asking who is on the mic can itself end overdue sessions and send events, since it uses
    // live_stage(). An owner of 0 means that the mic is free.
    r.provide_mic_query([self = shared_from_this()](const std::string& code) {
        MicHolders h;
        if (const Stage* st = self->live_stage(code)) {
            h.owner = st->owner().value_or(0);
            h.guests = st->guests();
        }
        return h;
    });
    on(r, "voice-join", &Voice::on_join);
    on(r, "voice-leave", &Voice::on_leave);
    on(r, "voice-resume", &Voice::on_resume);
    // The three signalling events share relay() and differ in field and reader, so they are bound
    // by hand instead of through on().
    r.on_event("voice-offer", [self = shared_from_this()](SocketEvent& ev) {
        self->relay(ev, "offer", session_description, "voice-offer");
    });
    r.on_event("voice-answer", [self = shared_from_this()](SocketEvent& ev) {
        self->relay(ev, "answer", session_description, "voice-answer");
    });
    r.on_event("voice-ice-candidate", [self = shared_from_this()](SocketEvent& ev) {
        self->relay(ev, "candidate", ice_candidate, "voice-ice-candidate");
    });
    on(r, "voice-peer-ready", &Voice::on_peer_ready);
    on(r, "request-voice-users", &Voice::on_request_users);
    on(r, "mic-claim-ownership", &Voice::on_claim);
    on(r, "mic-release-ownership", &Voice::on_release);
    on(r, "raise-hand", &Voice::on_raise);
    on(r, "lower-hand", &Voice::on_lower);
    on(r, "unraise-hand", &Voice::on_unraise);
    on(r, "jump_activate", &Voice::on_jump_activate);
    on(r, "jump_deactivate", &Voice::on_jump_deactivate);
    on(r, "jump_release_mic", &Voice::on_jump_release);
    on(r, "co-mic-invite", &Voice::on_co_mic_invite);
    on(r, "co-mic-respond", &Voice::on_co_mic_respond);
    on(r, "co-mic-remove", &Voice::on_co_mic_remove);
    on(r, "co-mic-leave", &Voice::on_co_mic_leave);
    on(r, "mic-force-remove", &Voice::on_force_remove);
    on(r, "room-refresh-user-voice", &Voice::on_refresh_user);
    on(r, "set-voice-bitrate", &Voice::on_set_bitrate);
    on(r, "voice-speaking", &Voice::on_speaking);
    on(r, "voice-mute", &Voice::on_mute);
    on(r, "pod-speaking", &Voice::on_pod_speaking);
    on(r, "performance_update", &Voice::on_performance);
    r.on_disconnect([self = shared_from_this()](const SocketInfo& s) { self->on_disconnect(s); });
    r.on_room_left([self = shared_from_this()](const std::string& code, std::int64_t user_id,
                                               const std::string& socket_id) {
        self->on_room_left(code, user_id, socket_id);
    });
    r.on_room_restricted([self = shared_from_this()](const std::string& code, std::int64_t user_id,
                                                     const std::string& what) {
        self->on_room_restricted(code, user_id, what);
    });
    r.provide_voice_socket(
        [self = shared_from_this()](const std::string& code,
                                    std::int64_t user_id) -> std::optional<std::string> {
            const auto* st = self->stage_of(code);
            const auto* s = st ? st->session(user_id) : nullptr;
            // A session waiting for a resume has no socket to offer, so it is reported like a user
            // who is not in voice.
            if (!s || !s->attached()) return std::nullopt;
            return s->socket_id;
        });
    r.add_route("GET", "/api/ice-servers",
                [self = shared_from_this()](const HttpRequest& req, Reply reply) {
                    self->on_ice_servers(req, std::move(reply));
                });
}

}  // namespace

// Call once at start-up. The shared_ptr made here is temporary; the handlers that install()
// registers are what keep the object alive.
void register_voice(FeatureRegistry& registry, ServerContext& ctx) {
    // The registry's handlers share ownership of the feature's state.
    std::make_shared<Voice>(ctx)->install(registry);
}

}  // namespace zc
