/*
 * Turns a signed-in session into a second, separate session by way of a short-lived ticket that
 * works once. Issuing stores the ticket's hash beside the caller's session row; redeeming looks
 * the hash up, deletes it and inserts a child session that points back at that row. Tickets and
 * child sessions are both declared to go by cascade when the parent session is deleted. The plain
 * ticket and token are handed to the caller, while the tables get their hashes.
 */
#include "core/page_tickets.h"

#include <algorithm>

#include "common/auth_user.h"
#include "core/accounts.h"
#include "core/context.h"
#include "core/request.h"
#include "store/database.h"

namespace zc {

// A ticket made at 1000 gets expires_at 61000 and is live up to 60999. The purge here and the
// check in redeem share that bound.
std::string PageTickets::issue(const AuthUser& user, std::int64_t now_ms) {
    // Old tickets go as new ones are made, so that the table stays small.
    db_.exec("DELETE FROM page_tickets WHERE expires_at <= ?", now_ms);
    std::string ticket = Accounts::random_token();
    db_.exec(
        "INSERT INTO page_tickets(ticket_hash, user_id, session_id, expires_at) VALUES(?, ?, ?, ?)",
        Accounts::token_hash(ticket), user.id, user.session_row, now_ms + ticket_lifetime_ms);
    return ticket;
}

std::optional<std::string> PageTickets::redeem(std::string_view ticket, std::int64_t now_ms) {
    // Redeeming needs no sign-in, so empty or overlong input is turned away before it costs a hash
    // or a transaction.
    if (ticket.empty() || ticket.size() > 256) return std::nullopt;
    // Lookup, deletion and the new session belong to one transaction, so that spending the ticket
    // and creating the session take effect together.
    Database::Transaction tx(db_);
    const std::string hash = Accounts::token_hash(ticket);
    bool found = false;
    std::int64_t user_id = 0, session_id = 0, ticket_end = 0, session_end = 0;
    {
        // The inner join finds nothing when the session row is gone. The block ends the statement
        // before the DELETE below runs.
        auto st = db_.prepare(
            "SELECT t.user_id, t.session_id, t.expires_at, s.expires_at FROM page_tickets t "
            "JOIN sessions s ON s.id = t.session_id WHERE t.ticket_hash = ?");
        st.bind(1, hash);
        if ((found = st.step())) {
            user_id = st.get_int(0);
            session_id = st.get_int(1);
            ticket_end = st.get_int(2);
            session_end = st.get_int(3);
        }
    }
    db_.exec("DELETE FROM page_tickets WHERE ticket_hash = ?", hash);
    if (!found || ticket_end <= now_ms || session_end <= now_ms) {
        // Commits on refusal too, so that the deletion of the ticket holds.
        tx.commit();
        return std::nullopt;
    }
    std::string token = Accounts::random_token();
    // The page session never outlasts its parent: with 3 hours left on the parent it gets 3 hours,
    // with 20 left it gets the full 12.
    db_.exec(
        "INSERT INTO sessions(user_id, token_hash, created_at, last_seen_at, expires_at, "
        "parent_id) VALUES(?, ?, ?, ?, ?, ?)",
        user_id, Accounts::token_hash(token), now_ms, now_ms,
        std::min(session_end, now_ms + page_session_lifetime_ms), session_id);
    tx.commit();
    return token;
}

void install_page_tickets(FeatureRegistry& r, ServerContext& ctx) {
    // A page's session belongs to the sign-in it came from and ends with it.
    r.add_migration("core-page-tickets",
                    "ALTER TABLE sessions ADD COLUMN parent_id INTEGER "
                    " REFERENCES sessions(id) ON DELETE CASCADE;"
                    "CREATE INDEX sessions_parent ON sessions(parent_id);"
                    "CREATE TABLE page_tickets ("
                    " ticket_hash TEXT PRIMARY KEY,"
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,"
                    " expires_at INTEGER NOT NULL)");
    // The handler dereferences req.user unchecked and relies on RouteAuth::user for it. expiresIn
    // is in seconds, 60000 / 1000 = 60.
    r.add_route(
        "POST", "/api/page-ticket",
        [&ctx](const HttpRequest& req, Reply reply) {
            PageTickets tickets(ctx.db);
            reply(HttpResponse::ok({{"ticket", tickets.issue(*req.user, ctx.clock.now_ms())},
                                    {"expiresIn", PageTickets::ticket_lifetime_ms / 1000}}));
        },
        RouteAuth::user, 1024);

    // The ticket itself is the proof here, so no user is required. Unknown, spent and expired
    // tickets get the same 401.
    r.add_route(
        "POST", "/api/page-ticket/redeem",
        [&ctx](const HttpRequest& req, Reply reply) {
            auto body = body_object(req);
            if (!body) return reply(HttpResponse::error(400, "Send a JSON object with ticket."));
            PageTickets tickets(ctx.db);
            auto token = tickets.redeem(string_field(*body, "ticket"), ctx.clock.now_ms());
            if (!token)
                return reply(HttpResponse::error(
                    401,
                    "This link has expired or was used already. Open the page again from "
                    "ZorvChat."));
            auto res = HttpResponse::ok({{"token", *token}});
            // The body carries a live session token, which no cache may keep.
            res.headers.emplace_back("Cache-Control", "no-store");
            reply(std::move(res));
        },
        RouteAuth::none, 4096);
}

}  // namespace zc
