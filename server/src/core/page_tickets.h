#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zc {

class Accounts;
class Database;
class FeatureRegistry;
struct ServerContext;
struct AuthUser;

// Server pages that a window opens in the system browser never see the window's session token:
// the window asks for a ticket, the page's address carries it, and the page trades it once for a
// session of its own. A ticket lasts a minute and works once; the page's session ends with the
// sign-in it came from.
class PageTickets {
public:
    static constexpr std::int64_t ticket_lifetime_ms = 60 * 1000;
    static constexpr std::int64_t page_session_lifetime_ms = 12LL * 3600 * 1000;

    explicit PageTickets(Database& db) : db_(db) {}

    // A new ticket for the sign-in behind `user` (shown once, stored hashed).
    std::string issue(const AuthUser& user, std::int64_t now_ms);
    // The page's session token for a live ticket, which is spent whatever the outcome; nothing
    // for an unknown, spent or expired ticket, or one whose sign-in has ended.
    std::optional<std::string> redeem(std::string_view ticket, std::int64_t now_ms);

private:
    Database& db_;
};

// The tables and the two routes: POST /api/page-ticket (signed in) -> {ticket, expiresIn} and
// POST /api/page-ticket/redeem {ticket} -> {token}.
void install_page_tickets(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
