/*
 * Holds the voice rules of a stage: who may moderate, who sits in voice, who owns the mic and who
 * gets it next, and which ICE servers a client is offered. Stage methods change the shared lists
 * of sessions, hands, jumpers, guests and invitations, and record in a Changes value what has to
 * be announced. Time comes in as an argument, so a caller uses next_deadline to learn when expire
 * is due. Each path that frees the mic runs through free_mic, which also picks the successor.
 */
#include "features/voice/rules.h"

#include <algorithm>

#include "core/turn.h"

namespace zc::voice {

// The first match wins, so an admin who also owns the room ranks as admin. An unknown staff level
// falls through to member.
Rank rank_from(bool is_admin, bool is_room_owner, const std::string& staff_level) {
    if (is_admin) return Rank::admin;
    if (is_room_owner) return Rank::owner;
    if (staff_level == "senior") return Rank::kagawad;
    if (staff_level == "enforcer") return Rank::tanod;
    return Rank::member;
}

bool may_unraise_hand(Rank actor) { return actor >= Rank::tanod; }
bool may_refresh_voice(Rank actor) { return actor >= Rank::kagawad; }
bool may_set_bitrate(Rank actor) { return actor >= Rank::kagawad; }
// The strict comparison keeps equals from removing each other: a kagawad cannot remove another
// kagawad.
bool may_force_remove(Rank actor, Rank target) { return actor >= Rank::kagawad && actor > target; }

// Text that is empty, longer than nine characters or not all digits gives the default, so "-5"
// does too. Nine digits cannot overflow stoll; a valid but small number is raised to the minimum.
std::int64_t resume_grace_ms(const std::string& setting) {
    if (setting.empty() || setting.size() > 9 ||
        setting.find_first_not_of("0123456789") != std::string::npos)
        return default_resume_grace_ms;
    return std::max(min_resume_grace_ms, static_cast<std::int64_t>(std::stoll(setting)));
}

// Zero is accepted besides the normal range. A JSON float such as 64.0 is refused, because the
// type must be integer.
std::optional<int> bitrate_value(const json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    const auto n = v.get<std::int64_t>();
    if (n == 0 || (n >= min_bitrate_kbps && n <= max_bitrate_kbps)) return static_cast<int>(n);
    return std::nullopt;
}

namespace {

// Keeps the order of the remaining items, which the mic queue depends on, and tells callers
// whether there is a change to report.
template <class T, class Pred>
bool erase_if_any(std::vector<T>& v, Pred pred) {
    const auto before = v.size();
    v.erase(std::remove_if(v.begin(), v.end(), pred), v.end());
    return v.size() != before;
}

bool contains(const std::vector<std::int64_t>& v, std::int64_t id) {
    return std::find(v.begin(), v.end(), id) != v.end();
}

}  // namespace

const Session* Stage::session(std::int64_t user_id) const {
    for (const auto& s : sessions_)
        if (s.user_id == user_id) return &s;
    return nullptr;
}

Session* Stage::session(std::int64_t user_id) {
    // Casting const away is sound here because this overload runs on a non-const Stage.
    return const_cast<Session*>(static_cast<const Stage*>(this)->session(user_id));
}

// A detached session has an empty socket id, so an empty argument must be refused or it would
// match one.
const Session* Stage::attached(std::int64_t user_id, const std::string& socket_id) const {
    const auto* s = session(user_id);
    return s && !socket_id.empty() && s->socket_id == socket_id ? s : nullptr;
}

Session* Stage::attached(std::int64_t user_id, const std::string& socket_id) {
    return const_cast<Session*>(static_cast<const Stage*>(this)->attached(user_id, socket_id));
}

const Session* Stage::by_socket(const std::string& socket_id) const {
    if (socket_id.empty()) return nullptr;
    for (const auto& s : sessions_)
        if (s.socket_id == socket_id) return &s;
    return nullptr;
}

// A second join by the same user takes over the existing session rather than adding another, which
// keeps one session per user.
Stage::Joined Stage::join(std::int64_t user_id, const std::string& socket_id, json card) {
    Joined out;
    out.changes.roster = true;
    if (auto* s = session(user_id)) {
        // The old socket is handed back for the caller to deal with; it is empty if the session
        // was detached.
        if (s->socket_id != socket_id) out.replaced_socket = s->socket_id;
        s->socket_id = socket_id;
        s->grace_until = 0;
        s->card = std::move(card);
    } else {
        Session fresh;
        fresh.user_id = user_id;
        fresh.socket_id = socket_id;
        fresh.card = std::move(card);
        sessions_.push_back(std::move(fresh));
        out.fresh = true;
    }
    // A hand kept through an earlier leave stops expiring, so the returning user keeps the same
    // place in the queue.
    for (auto& h : queue_)
        if (h.user_id == user_id) h.keep_until = 0;
    return out;
}

// Unlike join, this creates no session and leaves the card alone; false means the user has to join
// again. The output pointer may be null.
bool Stage::resume(std::int64_t user_id, const std::string& socket_id,
                   std::string* replaced_socket) {
    auto* s = session(user_id);
    if (!s) return false;
    if (replaced_socket) *replaced_socket = s->socket_id == socket_id ? "" : s->socket_id;
    s->socket_id = socket_id;
    s->grace_until = 0;
    return true;
}

Changes Stage::leave(std::int64_t user_id, bool keep_hand, std::int64_t now, std::int64_t grace,
                     const Switches& sw, const MaySpeak& may_speak) {
    Changes out;
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const Session& s) { return s.user_id == user_id; });
    if (it == sessions_.end()) return out;
    // The card is copied before the erase, which invalidates the iterator.
    out.left.push_back(it->card);
    sessions_.erase(it);
    out.roster = true;
    erase_if_any(invites_, [&](const Invite& i) { return i.guest_id == user_id; });
    if (erase_if_any(jump_, [&](std::int64_t id) { return id == user_id; })) out.jump = true;
    drop_guest(user_id, out);
    if (keep_hand) {
        // The hand stays in the queue until the deadline: with now 10000 and grace 5000, expire
        // drops it from 15000 on.
        for (auto& h : queue_)
            if (h.user_id == user_id) h.keep_until = now + grace;
    } else {
        lower(user_id, out);
    }
    // This comes after the session is erased, so a leaver whose hand was kept cannot be handed the
    // mic straight back.
    if (owner_ == user_id) free_mic(sw, may_speak, out);
    return out;
}

// A lost connection keeps the session, and any mic or guest seat with it, until the grace runs
// out. Skipping empty ids keeps already detached sessions from having their grace extended.
std::optional<std::int64_t> Stage::detach(const std::string& socket_id, std::int64_t now,
                                          std::int64_t grace) {
    for (auto& s : sessions_) {
        if (s.socket_id != socket_id || socket_id.empty()) continue;
        s.socket_id.clear();
        s.grace_until = now + grace;
        s.speaking = false;
        return s.user_id;
    }
    return std::nullopt;
}

Changes Stage::expire(std::int64_t now, const Switches& sw, const MaySpeak& may_speak) {
    Changes out;
    // Ids are gathered first because leave erases from the list being walked.
    std::vector<std::int64_t> gone;
    for (const auto& s : sessions_)
        if (!s.attached() && s.grace_until <= now) gone.push_back(s.user_id);
    for (auto id : gone) {
        auto step = leave(id, false, now, 0, sw, may_speak);
        out.roster |= step.roster;
        out.queue |= step.queue;
        out.jump |= step.jump;
        out.co_mic |= step.co_mic;
        // A later departure without a mic event must not wipe out one recorded by an earlier
        // departure.
        if (step.mic != MicEvent::none) out.mic = step.mic;
        for (auto& c : step.left) out.left.push_back(std::move(c));
        for (auto l : step.lowered) out.lowered.push_back(l);
    }
    // Gathered after the departures, which have already lowered their own hands, and before
    // lowering, which edits the queue.
    std::vector<std::int64_t> stale;
    for (const auto& h : queue_)
        if (h.keep_until != 0 && h.keep_until <= now) stale.push_back(h.user_id);
    for (auto id : stale) lower(id, out);
    erase_if_any(invites_, [&](const Invite& i) { return i.expires_at <= now; });
    return out;
}

// Finds the earliest pending deadline, or nothing if none is set. Zero means no deadline: a grace
// end of 5000, a hand at 0 and an invitation at 3000 give 3000.
std::optional<std::int64_t> Stage::next_deadline() const {
    std::optional<std::int64_t> at;
    auto consider = [&](std::int64_t t) {
        if (t != 0 && (!at || t < *at)) at = t;
    };
    for (const auto& s : sessions_)
        if (!s.attached()) consider(s.grace_until);
    for (const auto& h : queue_) consider(h.keep_until);
    for (const auto& i : invites_) consider(i.expires_at);
    return at;
}

bool Stage::on_mic(std::int64_t user_id) const {
    return owner_ == user_id || contains(guests_, user_id);
}

// Returns nothing on success and the refusal text otherwise. Claiming a mic one already owns
// succeeds without a change; a new owner leaves the queue and the jump list, so neither can serve
// them again.
std::optional<std::string> Stage::claim(std::int64_t user_id, Changes& out) {
    if (owner_ == user_id) return std::nullopt;
    if (owner_) return std::string("Mic is already in use");
    drop_guest(user_id, out);
    owner_ = user_id;
    out.mic = MicEvent::claimed;
    out.roster = true;
    lower(user_id, out);
    if (erase_if_any(jump_, [&](std::int64_t id) { return id == user_id; })) out.jump = true;
    return std::nullopt;
}

Changes Stage::release(std::int64_t user_id, const Switches& sw, const MaySpeak& may_speak) {
    Changes out;
    if (owner_ == user_id) free_mic(sw, may_speak, out);
    return out;
}

// Handles both roles, owner and guest, and returns false if the user was neither. Removing the
// owner also ends the seats of all guests.
bool Stage::take_off_mic(std::int64_t user_id, const Switches& sw, const MaySpeak& may_speak,
                         Changes& out) {
    if (owner_ == user_id) {
        free_mic(sw, may_speak, out);
        return true;
    }
    return leave_co_mic(user_id, out);
}

bool Stage::hand_raised(std::int64_t user_id) const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const Hand& h) { return h.user_id == user_id; });
}

std::optional<std::string> Stage::raise(std::int64_t user_id, std::int64_t now, Changes& out) {
    if (owner_ == user_id) return std::string("You already hold the mic.");
    // Raising twice succeeds quietly and keeps the original place in the queue.
    if (hand_raised(user_id)) return std::nullopt;
    queue_.push_back(Hand{user_id, now, 0});
    out.raised.push_back(user_id);
    out.queue = true;
    out.roster = true;
    return std::nullopt;
}

void Stage::lower(std::int64_t user_id, Changes& out) {
    if (!erase_if_any(queue_, [&](const Hand& h) { return h.user_id == user_id; })) return;
    out.lowered.push_back(user_id);
    out.queue = true;
    out.roster = true;
}

std::optional<std::string> Stage::arm(std::int64_t user_id, const Switches& sw,
                                      const MaySpeak& may_speak, Changes& out) {
    if (owner_ == user_id) return std::string("You already hold the mic.");
    if (!contains(jump_, user_id)) {
        jump_.push_back(user_id);
        out.jump = true;
    }
    // With the mic free, the handover runs at once. It serves the lists in order, so the mic may
    // go to somebody armed earlier.
    if (!owner_) free_mic(sw, may_speak, out);
    return std::nullopt;
}

void Stage::disarm(std::int64_t user_id, Changes& out) {
    if (erase_if_any(jump_, [&](std::int64_t id) { return id == user_id; })) out.jump = true;
}

std::optional<std::string> Stage::invite(std::int64_t owner_id, std::int64_t guest_id,
                                         std::int64_t now) {
    // An unowned mic fails this test too, since an empty optional differs from any id.
    if (owner_ != owner_id) return std::string("Only the mic owner can do that.");
    const auto* guest = session(guest_id);
    if (!guest || !guest->attached()) return std::string("That user is not in voice.");
    if (on_mic(guest_id)) return std::string("That user is already on the mic.");
    if (guests_.size() >= max_co_mic_guests) return std::string("The mic is full.");
    // A new invitation replaces the guest's earlier one, whoever sent it, and restarts the expiry.
    erase_if_any(invites_, [&](const Invite& i) { return i.guest_id == guest_id; });
    invites_.push_back(Invite{guest_id, owner_id, now + co_mic_invite_ms});
    return std::nullopt;
}

std::optional<std::string> Stage::respond(std::int64_t guest_id, bool accept, std::int64_t now,
                                          Changes& out) {
    auto it = std::find_if(invites_.begin(), invites_.end(), [&](const Invite& i) {
        // The inviter must still own the mic when the guest answers.
        return i.guest_id == guest_id && i.expires_at > now && owner_ == i.owner_id;
    });
    if (it == invites_.end()) return std::string("No pending invitation.");
    // The invitation is used up by any answer, even if the mic then turns out to be full.
    invites_.erase(it);
    if (!accept) return std::nullopt;
    if (on_mic(guest_id)) return std::nullopt;
    // Checked again because other guests may have accepted since the invitation was sent.
    if (guests_.size() >= max_co_mic_guests) return std::string("The mic is full.");
    lower(guest_id, out);
    if (erase_if_any(jump_, [&](std::int64_t id) { return id == guest_id; })) out.jump = true;
    guests_.push_back(guest_id);
    out.co_mic = true;
    out.roster = true;
    return std::nullopt;
}

bool Stage::leave_co_mic(std::int64_t guest_id, Changes& out) {
    const bool was = contains(guests_, guest_id);
    drop_guest(guest_id, out);
    return was;
}

// Speaking counts for users on the mic; for others a true is stored as false. The result says
// whether the flag changed, so repeats need no announcement.
bool Stage::set_speaking(std::int64_t user_id, bool speaking) {
    auto* s = session(user_id);
    if (!s) return false;
    const bool value = speaking && on_mic(user_id);
    if (s->speaking == value) return false;
    s->speaking = value;
    return true;
}

void Stage::drop_guest(std::int64_t user_id, Changes& out) {
    if (!erase_if_any(guests_, [&](std::int64_t id) { return id == user_id; })) return;
    if (auto* s = session(user_id)) s->speaking = false;
    out.co_mic = true;
    out.roster = true;
}

// An empty may_speak callback means no restriction. Detached users are passed over but keep their
// place in the lists.
bool Stage::can_take(std::int64_t user_id, const MaySpeak& may_speak) const {
    const auto* s = session(user_id);
    return s && s->attached() && (!may_speak || may_speak(user_id));
}

// Clears owner, guests and invitations, then looks for a successor. With jumper 4 and hands 2 and
// 5, user 4 gets the mic if snatch is on; with snatch off and queue on, it goes to 2.
void Stage::free_mic(const Switches& sw, const MaySpeak& may_speak, Changes& out) {
    const bool had_owner = owner_.has_value();
    if (owner_)
        if (auto* s = session(*owner_)) s->speaking = false;
    owner_.reset();
    if (!guests_.empty()) {
        for (auto id : guests_)
            if (auto* s = session(id)) s->speaking = false;
        guests_.clear();
        out.co_mic = true;
    }
    invites_.clear();
    out.roster = true;
    if (sw.mic) {
        // Jumpers go before raised hands. The loops must return right after grant, because it
        // erases from the lists they are walking.
        if (sw.snatch)
            for (auto id : jump_)
                if (can_take(id, may_speak)) return grant(id, out);
        if (sw.queue)
            for (const auto& h : queue_)
                if (can_take(h.user_id, may_speak)) return grant(h.user_id, out);
    }
    // Reached when nobody took over. A mic that was already free, as when arm calls this, reports
    // no release.
    if (had_owner) out.mic = MicEvent::released;
}

// Relies on free_mic having marked the roster and cleared the previous owner.
void Stage::grant(std::int64_t user_id, Changes& out) {
    owner_ = user_id;
    out.mic = MicEvent::handed;
    lower(user_id, out);
    if (erase_if_any(jump_, [&](std::int64_t id) { return id == user_id; })) out.jump = true;
}

TurnCredential turn_credential(const std::string& secret, std::int64_t user_id,
                               std::int64_t expires_unix_s) {
    auto [username, credential] = turn_rest_credential(secret, user_id, expires_unix_s);
    return {std::move(username), std::move(credential)};
}

namespace {

// Something must follow the scheme, so a bare "turn:" is refused, and the prefix match is
// case-sensitive.
bool ice_url(const std::string& u) {
    for (const char* scheme : {"stun:", "stuns:", "turn:", "turns:"})
        if (u.rfind(scheme, 0) == 0 && u.size() > std::string(scheme).size() && u.size() < 512)
            return true;
    return false;
}

// Splits at commas, trims spaces and tabs and drops what is not an ICE URL: "turn:a, ,b" yields
// just "turn:a".
std::vector<std::string> split_urls(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        const auto b = cur.find_first_not_of(" \t");
        const auto e = cur.find_last_not_of(" \t");
        if (b != std::string::npos) {
            auto u = cur.substr(b, e - b + 1);
            if (ice_url(u)) out.push_back(std::move(u));
        }
        cur.clear();
    };
    for (char ch : text) {
        if (ch == ',')
            flush();
        else
            cur += ch;
    }
    // The last item has no comma after it and would be lost without this call.
    flush();
    return out;
}

// One entry of the fall-back list, kept only when its URLs are ICE URLs and its optional
// username and credential are strings.
std::optional<json> fallback_entry(const json& e) {
    if (!e.is_object() || !e.contains("urls")) return std::nullopt;
    // Building a new object copies the known keys and leaves any others behind.
    json out = json::object();
    const auto& urls = e["urls"];
    if (urls.is_string()) {
        if (!ice_url(urls.get<std::string>())) return std::nullopt;
        out["urls"] = urls;
    } else if (urls.is_array() && !urls.empty()) {
        // One bad URL rejects the whole entry, not just that URL.
        for (const auto& u : urls)
            if (!u.is_string() || !ice_url(u.get<std::string>())) return std::nullopt;
        out["urls"] = urls;
    } else {
        return std::nullopt;
    }
    for (const char* key : {"username", "credential"}) {
        if (!e.contains(key)) continue;
        if (!e[key].is_string()) return std::nullopt;
        out[key] = e[key];
    }
    return out;
}

}  // namespace

// A shared secret takes precedence over the static login, and TURN URLs with neither are left out.
// Fall-back entries are added after these, not used in their place.
json ice_servers(const std::string& turn_urls, const std::string& secret,
                 const std::string& fallback, std::int64_t user_id, std::int64_t now_ms,
                 std::int64_t ttl_s, const std::string& static_username,
                 const std::string& static_password) {
    json list = json::array();
    const auto urls = split_urls(turn_urls);
    if (!urls.empty() && !secret.empty()) {
        // Milliseconds become whole seconds before the lifetime is added: now 5000500 and ttl 3600
        // give an expiry of 8600.
        const auto cred = turn_credential(secret, user_id, now_ms / 1000 + ttl_s);
        list.push_back(
            json{{"urls", urls}, {"username", cred.username}, {"credential", cred.credential}});
    } else if (!urls.empty() && !static_username.empty() && !static_password.empty()) {
        list.push_back(
            json{{"urls", urls}, {"username", static_username}, {"credential", static_password}});
    }
    if (!fallback.empty()) {
        // Parsing without exceptions turns malformed text into a discarded value, which is no
        // array, so it adds nothing.
        const auto parsed = json::parse(fallback, nullptr, false);
        if (parsed.is_array())
            for (const auto& e : parsed)
                if (auto entry = fallback_entry(e)) list.push_back(std::move(*entry));
    }
    return list;
}

}  // namespace zc::voice
