/*
 * Takes a socket from handshake to events. A connection is admitted by token, ban, access rule and
 * feature checks in that order, and the first refusal is the answer; later the registry's hooks
 * and handlers do the work, with a per-user budget in front of the handlers.
 */
#include "core/socket_host.h"

#include "common/log.h"
#include "core/accounts.h"
#include "core/request.h"
#include "core/settings.h"

namespace zc {

std::variant<SocketHost::Admission, std::string> CoreSocketHost::admit(const json& auth) {
    auto it = auth.find("token");
    if (it == auth.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::string("Authentication required");
    const auto& token = it->get_ref<const std::string&>();
    auto v = ctx_.accounts.validate(token);
    if (!v) return std::string("Invalid token");
    // Checked before the access rule, so a banned user learns of the ban even while access is
    // restricted.
    if (v->banned)
        return v->ban_reason.empty() ? std::string("You are banned from this server.")
                                     : "You are banned from this server: " + v->ban_reason;
    // Read at the handshake only: turning the restriction on does not by itself drop sockets
    // already admitted.
    if (const auto r = ctx_.settings.get_or("access_restricted", "false");
        (r == "true" || r == "1") && !v->user.is_admin)
        return std::string("ACCESS_RESTRICTED");
    // Administrators pass through these checks as well, unlike the access rule above.
    for (const auto& check : ctx_.registry.handshake_checks())
        if (auto refusal = check(v->user, auth)) return *refusal;
    return Admission{v->user, Accounts::token_hash(token)};
}

void CoreSocketHost::connected(const SocketInfo& socket) {
    for (const auto& hook : ctx_.registry.connect_hooks()) {
        // The try is inside the loop, so one feature's failure does not keep the hooks after it
        // from running.
        try {
            hook(socket);
        } catch (const std::exception& e) {
            log_error("connect hook failed", {{"error", e.what()}});
        }
    }
}

void CoreSocketHost::disconnected(const SocketInfo& socket) {
    for (const auto& hook : ctx_.registry.disconnect_hooks()) {
        try {
            hook(socket);
        } catch (const std::exception& e) {
            log_error("disconnect hook failed", {{"error", e.what()}});
        }
    }
}

EventLimiter& CoreSocketHost::limiter() {
    // The lambda looks settings up by key when the limiter asks, so no values are copied in here.
    // It captures this, so the host must outlive the limiter's use and stay in place.
    if (!limiter_)
        limiter_.emplace([this](const std::string& key) { return ctx_.settings.get(key); },
                         ctx_.clock);
    return *limiter_;
}

bool CoreSocketHost::dispatch(SocketEvent& event) {
    const EventHandler* handler = ctx_.registry.find_event(event.name);
    if (!handler) return false;
    // Administrators are trusted with bulk work (setting up rooms, moderating at speed).
    const std::string* budget =
        event.socket.user.is_admin ? nullptr : ctx_.registry.budget_of(event.name);
    if (budget) {
        if (auto no = limiter().take(event.socket.user.id, *budget)) {
            // For a silent refusal only the acknowledgement is used; fail would send "error-msg"
            // when there is none.
            if (!no->silent)
                fail(event, ctx_, no->text);
            else
                event.ack.fail(no->text);
            // True although the handler did not run: false is kept for events nobody registered.
            return true;
        }
    }
    (*handler)(event);
    return true;
}

}  // namespace zc
