/*
 * Checks what each call signal may carry and keeps the in-memory book of ringing and running
 * calls, keyed by DM code. A ring enters a call, a lost socket stamps its party with the time, and
 * a rebind clears that stamp. expire turns old stamps into notices and removals, and next_deadline
 * says when expire next has something to do, so both need the same grace value. The current time
 * is always passed in; no clock is read here.
 */
#include "features/dm_calls/rules.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/signalling.h"

namespace zc::dm_calls {

bool valid_call_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char ch) {
        return std::isdigit(ch) || (ch >= 'a' && ch <= 'z');
    });
}

std::optional<json> signal_fields(const std::string& kind, const json& p) {
    static const std::set<std::string> bare = {"ring",    "query",  "busy",    "accept",
                                               "decline", "hangup", "restart", "rebind"};
    if (!p.is_object()) return std::nullopt;
    // A bare kind passes whatever fields came with it, but the result is an empty object, so none
    // of them is carried on.
    if (bare.count(kind)) return json::object();
    if (kind == "cancel") {
        auto r = p.find("reason");
        // Any reason other than the exact text "timeout" is dropped, and the cancel still passes
        // without it.
        if (r != p.end() && r->is_string() && *r == "timeout") return json{{"reason", "timeout"}};
        return json::object();
    }
    if (kind == "offer" || kind == "answer") {
        // A call's offer and answer carry the SDP text alone; an empty one is neither.
        auto sdp = p.find("sdp");
        if (sdp == p.end() || !sdp_text(*sdp) || sdp->get_ref<const std::string&>().empty())
            return std::nullopt;
        return json{{"sdp", *sdp}};
    }
    if (kind == "ice") {
        // Calls never signal the end of candidates: only a candidate passes.
        auto c = p.find("candidate");
        if (c == p.end() || c->is_null()) return std::nullopt;
        auto checked = ice_candidate(*c);
        if (!checked) return std::nullopt;
        return json{{"candidate", *checked}};
    }
    if (kind == "media") {
        json out = json::object();
        for (const char* flag : {"mic", "cam"}) {
            auto f = p.find(flag);
            // An absent flag is left out, not defaulted; a flag that is present but not boolean
            // refuses the whole signal.
            if (f == p.end()) continue;
            if (!f->is_boolean()) return std::nullopt;
            out[flag] = *f;
        }
        return out;
    }
    return std::nullopt;
}

std::int64_t grace_ms(const std::string& setting) {
    if (setting.empty() || setting.size() > 6 ||
        setting.find_first_not_of("0123456789") != std::string::npos)
        return 10'000;
    // At most six digits get this far, so stoll can neither throw nor overflow. "50" becomes 100
    // and "999999" becomes 120000, while "1500ms" has already returned 10000.
    return std::clamp<std::int64_t>(std::stoll(setting), 100, 120'000);
}

Call* CallBook::find(const std::string& code) {
    auto it = calls_.find(code);
    return it == calls_.end() ? nullptr : &it->second;
}

Call* CallBook::of_user(std::int64_t user) {
    for (auto& [code, c] : calls_)
        if (c.caller.user == user || c.callee.user == user) return &c;
    return nullptr;
}

Call& CallBook::ring(const std::string& code, const std::string& id, std::int64_t caller,
                     const std::string& caller_socket, std::int64_t callee, std::int64_t now) {
    Call c;
    c.code = code;
    c.id = id;
    c.caller.user = caller;
    c.caller.socket = caller_socket;
    c.callee.user = callee;
    c.rang_at = now;
    // A call already under this code is overwritten, and the one-call-per-user rule is not checked
    // here: callers ask find and of_user first.
    return calls_[code] = std::move(c);
}

void CallBook::end(const std::string& code) { calls_.erase(code); }

void CallBook::socket_lost(const std::string& socket, std::int64_t now) {
    // A callee that has not answered has an empty socket, so an empty name must match nobody. The
    // first loss time stands; a repeated report does not lengthen the grace period.
    for (auto& [code, c] : calls_)
        for (Party* p : {&c.caller, &c.callee})
            if (!socket.empty() && p->socket == socket && !p->lost_at) p->lost_at = now;
}

void CallBook::rebind(Call& c, std::int64_t user, const std::string& socket) {
    Party* p = c.party_of(user);
    if (!p) return;
    p->socket = socket;
    p->lost_at.reset();
    // Cleared as well, so that a later loss of the new socket is announced again.
    p->told_gone = false;
}

CallBook::Due CallBook::expire(std::int64_t now, std::int64_t grace) {
    Due due;
    for (auto it = calls_.begin(); it != calls_.end();) {
        Call& c = it->second;
        bool forget = !c.accepted && now - c.rang_at >= ring_expiry_ms;
        for (Party* p : {&c.caller, &c.callee}) {
            if (!p->lost_at) continue;
            // With a grace of 10000 and a loss at 5000, the partner is due a notice at 15000 and
            // the call is dropped at 45000. told_gone keeps later passes from repeating the
            // notice.
            if (!p->told_gone && now - *p->lost_at >= grace) {
                p->told_gone = true;
                due.gone.push_back(
                    {c.code, p->socket, p == &c.caller ? c.callee.user : c.caller.user});
            }
            if (now - *p->lost_at >= grace + gone_expiry_ms) forget = true;
        }
        if (forget) {
            due.forgotten.push_back(c.code);
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

std::optional<std::int64_t> CallBook::next_deadline(std::int64_t grace) const {
    std::optional<std::int64_t> at;
    auto take = [&at](std::int64_t t) {
        if (!at || t < *at) at = t;
    };
    for (const auto& [code, c] : calls_) {
        if (!c.accepted) take(c.rang_at + ring_expiry_ms);
        for (const Party* p : {&c.caller, &c.callee}) {
            if (!p->lost_at) continue;
            // Once the partner was told, only the drop is still ahead; the grace deadline has
            // passed and would otherwise be returned again and again.
            take(*p->lost_at + (p->told_gone ? grace + gone_expiry_ms : grace));
        }
    }
    return at;
}

}  // namespace zc::dm_calls
