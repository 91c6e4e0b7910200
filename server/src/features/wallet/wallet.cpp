/*
 * Keeps each user's wallet as two amounts, `balance` in centavos and `coins` in whole coins worth
 * 100 centavos each, with a ledger of signed centavo amounts. Each change updates the wallet row
 * and then calls `record`, which stores the ledger row and queues the user's notification. The
 * functions ending in `_in_tx` open no transaction themselves, so their caller must hold one and
 * commit it only when they return a wallet. Staff handlers validate first, change the wallet
 * inside a transaction, and tell the user's windows after the commit. Registration creates the
 * tables, connects events and the route, hands the ledger to the registry, and then registers the
 * other wallet features.
 */
#include "features/wallet/wallet.h"

#include <cmath>
#include <limits>
#include <memory>

#include "common/text.h"
#include "core/accounts.h"
#include "core/audit.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"
#include "features/wallet/access.h"
#include "features/wallet/catalogue_admin.h"
#include "features/wallet/gifts.h"
#include "features/wallet/name_colours.h"
#include "features/wallet/payments.h"
#include "features/wallet/services.h"

namespace zc {
namespace {

constexpr std::int64_t history_limit = 100;
// Far above any real wallet, and far below the 64-bit limit, so sums never overflow.
constexpr std::int64_t max_centavos = 1'000'000'000'000'000;  // 10^15
// The same ceiling in whole coins, 10^13. A stored coin count times 100 thus stays within 10^15,
// and both halves of a wallet together within 2 * 10^15.
constexpr std::int64_t max_coins = max_centavos / 100;
// The most coins one staff grant or correction moves.
constexpr std::int64_t max_staff_coins = 10'000'000;
constexpr std::size_t max_description = 200;

// An existing row is left untouched. The credits need this first, because their UPDATE matches
// nothing for a user who has no wallet row yet.
void ensure_row(ServerContext& ctx, std::int64_t user_id) {
    ctx.db.exec("INSERT OR IGNORE INTO wallets(user_id, balance, coins) VALUES(?, 0, 0)", user_id);
}

// Hundredths of a coin as signed coins: 250 -> "+2.50 ZC", -100 -> "-1 ZC".
std::string coin_text(std::int64_t centavos) {
    // The sign is taken off before dividing, so the remainder is never negative, and a remainder
    // below 10 gets a leading zero: 205 gives 2 and 5, written "+2.05 ZC".
    const std::int64_t whole = centavos < 0 ? -centavos : centavos;
    std::string out = (centavos < 0 ? "-" : "+") + std::to_string(whole / 100);
    if (whole % 100) out += (whole % 100 < 10 ? ".0" : ".") + std::to_string(whole % 100);
    return out + " ZC";
}

// The user's notification entry of a change, sent once the request that made it is done: a
// request that rolled its transaction back left no such ledger row, and says nothing.
void notify_once_kept(ServerContext& ctx, std::int64_t row, std::int64_t user_id,
                      std::int64_t amount, std::string text) {
    // Posting defers the check until the loop runs it, after the current handler has committed or
    // given up. Everything except `ctx` is captured by value, since the caller's variables are
    // gone by then; `ctx` must outlive the loop's queued work.
    boost::asio::post(ctx.loop, [&ctx, row, user_id, amount, text = std::move(text)] {
        // The id alone would not prove the row survived: SQLite may give the id of a rolled-back
        // row to a later insert. Matching user and amount as well keeps that other row from
        // triggering this text.
        if (!ctx.db.query_int(
                "SELECT 1 FROM wallet_ledger WHERE id = ? AND user_id = ? AND amount = ?", row,
                user_id, amount))
            return;
        ctx.registry.notify(user_id, {"transaction", amount > 0 ? "Coins received" : "Coins spent",
                                      text + " (" + coin_text(amount) + ")"});
    });
}

// Call inside the transaction that changed the wallet. `amount` is in signed centavos even for
// coin changes, so callers multiply coins by 100, and `after` must already include the change
// because its total becomes `balance_after`.
void record(ServerContext& ctx, std::int64_t user_id, std::int64_t amount,
            const WalletChange& change, const WalletBalance& after) {
    std::string description = change.description;
    if (description.size() > max_description) description.resize(max_description);
    ctx.db.exec(
        "INSERT INTO wallet_ledger(user_id, amount, type, ref, description, balance_after, "
        "created_at) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)",
        user_id, amount, change.type, change.ref, description, after.total_centavos(),
        ctx.clock.now_ms());
    // The id has to be read straight after the insert, before another insert replaces it. A change
    // without a description is announced by its type.
    notify_once_kept(ctx, ctx.db.last_insert_id(), user_id, amount,
                     description.empty() ? change.type : description);
}

// The whole setting must parse as a finite number above zero; otherwise the rate is 1. "2.5" gives
// 2.5, while "2.5x" stops at the x and falls back, as do "0" and "-3".
double conversion_rate(ServerContext& ctx) {
    const std::string raw = ctx.settings.get_or("wallet_conversion_rate", "1");
    char* end = nullptr;
    const double v = std::strtod(raw.c_str(), &end);
    return end && *end == '\0' && std::isfinite(v) && v > 0 ? v : 1.0;
}

json history_of(ServerContext& ctx, std::int64_t user_id) {
    // Ordering by id gives the newest entries first without relying on the clock, and the index on
    // (user_id, id) serves both the filter and the order.
    auto st = ctx.db.prepare(
        "SELECT amount, type, ref, created_at, balance_after, description FROM wallet_ledger "
        "WHERE user_id = ? ORDER BY id DESC LIMIT ?");
    st.bind_all(user_id, history_limit);
    json list = json::array();
    while (st.step())
        list.push_back({{"amount", st.get_int(0)},
                        {"type", st.get_text(1)},
                        {"ref", st.get_text(2)},
                        {"created_at", st.get_int(3)},
                        {"balance_after", st.get_int(4)},
                        {"description", st.get_text(5)}});
    return list;
}

bool user_exists(ServerContext& ctx, std::int64_t user_id) {
    return ctx.accounts.find_active_user(user_id).has_value();
}

// Staff credit or debit: {userId, amount (signed centavos) | coins (signed whole coins),
// description?}.
void admin_adjust(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send a JSON object."));
    auto user_id = whole_number(*body, "userId");
    if (!user_id || *user_id <= 0) return reply(HttpResponse::error(400, "Send the user id."));
    // Exactly one of the two must be present; the equality test below refuses both at once as well
    // as neither.
    const bool has_amount = body->contains("amount"), has_coins = body->contains("coins");
    if (has_amount == has_coins)
        return reply(HttpResponse::error(400, "Send either amount or coins."));
    auto value = whole_number(*body, has_amount ? "amount" : "coins");
    // The limit applies in both directions, which also makes the later negation `-*value` free of
    // overflow.
    const std::int64_t limit = has_amount ? max_centavos : max_coins;
    if (!value || *value == 0 || *value > limit || *value < -limit)
        return reply(HttpResponse::error(
            400, has_amount ? "amount must be a non-zero whole number of centavos."
                            : "coins must be a non-zero whole number."));
    if (body->contains("description") && !(*body)["description"].is_string())
        return reply(HttpResponse::error(400, "description must be text."));
    if (!user_exists(ctx, *user_id)) return reply(HttpResponse::error(404, "User not found."));

    const bool credit = *value > 0;
    // The entry's `ref` names the staff member who made the change, not the user whose wallet it
    // is.
    WalletChange change{credit ? "admin_credit" : "admin_debit",
                        "adm-" + std::to_string(req.user->id), string_field(*body, "description")};
    if (change.description.empty())
        change.description = credit ? "Credit from staff" : "Correction by staff";

    // Stays empty until a branch has really changed the wallet, so one test after the branches
    // covers a refused credit and a debit that is too large.
    std::optional<WalletBalance> after;
    {
        Database::Transaction tx(ctx.db);
        if (credit)
            after = has_amount ? wallet_credit_in_tx(ctx, *user_id, *value, change)
                               : wallet_credit_coins_in_tx(ctx, *user_id, *value, change);
        else if (has_amount) {
            // A balance debit takes centavos only; coins are corrected with `coins`.
            WalletBalance w = wallet_of(ctx, *user_id);
            // `*value` is negative here: -500 needs a balance of at least 500. Coins do not help,
            // so a wallet with 100 centavos and 10 coins is refused.
            if (w.balance >= -*value) {
                ctx.db.exec("UPDATE wallets SET balance = balance + ? WHERE user_id = ?", *value,
                            *user_id);
                // The copy was read before the UPDATE, so it must be moved by the same amount for
                // the ledger and the answer to show the new state.
                w.balance += *value;
                record(ctx, *user_id, *value, change, w);
                after = w;
            }
        } else {
            // The same steps for coins, with the ledger amount converted: -3 coins is recorded as
            // -300 centavos.
            WalletBalance w = wallet_of(ctx, *user_id);
            if (w.coins >= -*value) {
                ctx.db.exec("UPDATE wallets SET coins = coins + ? WHERE user_id = ?", *value,
                            *user_id);
                w.coins += *value;
                record(ctx, *user_id, *value * 100, change, w);
                after = w;
            }
        }
        // Returning here skips the commit, so a refused change is not kept.
        if (!after)
            return reply(HttpResponse::error(400, credit ? "The wallet cannot hold that much."
                                                         : "The wallet does not hold that much."));
        tx.commit();
    }
    // Events go out only after the commit. A credit sends its own event with the amount added, in
    // the unit that was credited; a debit sends the ordinary balance event.
    if (credit && has_amount)
        ctx.hub.emit_to_user(*user_id, "wallet-credited",
                             json{{"amount", *value}, {"balance", after->balance}});
    else if (credit)
        ctx.hub.emit_to_user(*user_id, "wallet-coins-credited",
                             json{{"amount", *value}, {"coins", after->coins}});
    else
        push_wallet_balance(ctx, *user_id);
    reply(HttpResponse::ok(
        {{"success", true}, {"balance", after->balance}, {"coins", after->coins}}));
}

// "admin-add-wallet-currency" {userId, amount, note, currency?}: staff add or take whole coins.
// Administrators and level 99 add; only administrators take, and never below zero. The change is
// one ledger entry in one transaction, and the answer says `ok` only once it is stored.
void staff_coins(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    const auto me = Permissions(ctx).standing(ev.socket.user.id);
    if (!me.admin && me.level < 99)
        return fail(ev, ctx, "You do not have permission to change balances.", RefusalNote::toast);
    // The object test comes first because the payload is whatever the client sent. Once a user id
    // has been found, `p` is known to be an object, which the note lookup further down relies on.
    auto user_id = p.is_object() ? whole_number(p, "userId") : std::nullopt;
    if (!user_id || *user_id <= 0 || !user_exists(ctx, *user_id))
        return fail(ev, ctx, "User not found.", RefusalNote::toast);
    auto amount = p.is_object() ? whole_number(p, "amount") : std::nullopt;
    if (!amount || *amount == 0 || *amount > max_staff_coins || *amount < -max_staff_coins)
        return fail(ev, ctx, "The amount must be a non-zero whole number of coins.",
                    RefusalNote::toast);
    // Level 99 passes the first check, so taking coins needs this second one for administrators.
    if (*amount < 0 && !me.admin)
        return fail(ev, ctx, "Only administrators can deduct coins.", RefusalNote::toast);
    std::string note =
        p.contains("note") && p["note"].is_string() ? trim(p["note"].get<std::string>()) : "";
    if (utf8_length(note) > 200)
        return fail(ev, ctx, "The note may have at most 200 characters.", RefusalNote::toast);
    WalletChange change{
        *amount > 0 ? "admin_credit" : "admin_debit", "adm-" + std::to_string(ev.socket.user.id),
        note.empty() ? (*amount > 0 ? "Credit from staff" : "Correction by staff") : note};
    std::optional<WalletBalance> after;
    // A deduction may take less than was asked; this holds the signed coins really moved, and the
    // audit entry uses it.
    std::int64_t applied = *amount;
    {
        Database::Transaction tx(ctx.db);
        if (*amount > 0) {
            after = wallet_credit_coins_in_tx(ctx, *user_id, *amount, change);
        } else {
            // Coins first, then the balance's whole coins; what the wallet lacks is not taken.
            WalletBalance w = wallet_of(ctx, *user_id);
            // With 3 coins, a balance of 250 and a request of -10, `want` is 10, `from_coins` 3
            // and `from_balance` 200, so `applied` is -5 and 50 centavos remain.
            const std::int64_t want = -*amount;
            const std::int64_t from_coins = std::min(w.coins, want);
            const std::int64_t from_balance = std::min(w.balance / 100, want - from_coins) * 100;
            applied = -(from_coins + from_balance / 100);
            // A wallet holding less than one whole coin gets no update and no ledger row, yet the
            // request still succeeds with `applied` at 0.
            if (applied != 0) {
                ctx.db.exec(
                    "UPDATE wallets SET coins = coins - ?, balance = balance - ? WHERE user_id = ?",
                    from_coins, from_balance, *user_id);
                w.coins -= from_coins;
                w.balance -= from_balance;
                record(ctx, *user_id, applied * 100, change, w);
            }
            // Set even when nothing was taken, so the refusal below is reached only by a credit
            // over the ceiling.
            after = w;
        }
        if (!after) return fail(ev, ctx, "The wallet cannot hold that much.", RefusalNote::toast);
        tx.commit();
    }
    push_wallet_balance(ctx, *user_id);
    audit(ctx, AuditEntry(ev.socket.user.id, "wallet_adjust", "user_mgmt")
                   .on_user(*user_id)
                   .rated("warning")
                   .with({{"coins", applied}, {"note", note}})
                   .from_ip(ev.socket.remote_ip));
    // Whole coins only: a balance of 250 with 3 coins answers 5, and the odd 50 centavos are left
    // out.
    const std::int64_t spendable = after->balance / 100 + after->coins;
    // A caller that asked for an acknowledgement gets the new total there; the toast is for one
    // that did not.
    if (ev.ack) return ev.ack(json{{"ok", true}, {"success", true}, {"zcBalance", spendable}});
    ctx.hub.toast(ev.socket.id, "Coins updated.", "success");
}

}  // namespace

// Reads an integer field strictly. A missing field, a fraction such as 2.5, text such as "5" and
// null all give nothing, so callers need a single check.
std::optional<std::int64_t> whole_number(const json& o, const char* name) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(name);
    if (it == o.end()) return std::nullopt;
    // Unsigned values are handled first because the JSON library also counts them as integers.
    // Reading one above the signed maximum directly would wrap to a negative number, so it is
    // refused.
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// Reads without creating anything: a user who has no row gets a default `WalletBalance`.
WalletBalance wallet_of(ServerContext& ctx, std::int64_t user_id) {
    auto st = ctx.db.prepare("SELECT balance, coins FROM wallets WHERE user_id = ?");
    st.bind(1, user_id);
    WalletBalance w;
    if (st.step()) {
        w.balance = st.get_int(0);
        w.coins = st.get_int(1);
    }
    return w;
}

// Takes `cost` centavos from the balance first and then from coins, or returns nothing and leaves
// the wallet as it was. A cost of zero is refused too, so free items must not be sent through
// here.
std::optional<WalletBalance> wallet_debit_in_tx(ServerContext& ctx, std::int64_t user_id,
                                                std::int64_t cost, const WalletChange& change) {
    if (cost <= 0 || cost > max_centavos) return std::nullopt;
    WalletBalance w = wallet_of(ctx, user_id);
    if (w.total_centavos() < cost) return std::nullopt;
    if (w.balance >= cost) {
        w.balance -= cost;
    } else {
        // Whole coins cover what the balance lacks; the rest of the last coin stays as centavos.
        const std::int64_t short_by = cost - w.balance;
        // Rounds up to whole coins and keeps the change as centavos. With balance 30, 5 coins and
        // cost 250, 220 is short, 3 coins are used, and 2 coins and 80 centavos remain. The total
        // check above ensures that the wallet has that many coins.
        const std::int64_t coins_used = (short_by + 99) / 100;
        w.coins -= coins_used;
        w.balance = w.balance + coins_used * 100 - cost;
    }
    // The guard repeats the check in SQL, so a stale read can never push a wallet below zero.
    ctx.db.exec(
        "UPDATE wallets SET balance = ?, coins = ? WHERE user_id = ? AND balance + coins * 100 >= "
        "?",
        w.balance, w.coins, user_id, cost);
    // No changed row means the wallet is missing or the guard failed. This must be read before
    // `record`, whose insert would replace the count.
    if (ctx.db.changes() != 1) return std::nullopt;
    record(ctx, user_id, -cost, change, w);
    return w;
}

// The version for callers without an open transaction: the debit and its ledger row are committed
// together, or not at all.
std::optional<WalletBalance> wallet_spend(ServerContext& ctx, std::int64_t user_id,
                                          std::int64_t cost, const WalletChange& change) {
    Database::Transaction tx(ctx.db);
    auto after = wallet_debit_in_tx(ctx, user_id, cost, change);
    if (after) tx.commit();
    return after;
}

std::optional<WalletBalance> wallet_credit_in_tx(ServerContext& ctx, std::int64_t user_id,
                                                 std::int64_t amount, const WalletChange& change) {
    if (amount <= 0 || amount > max_centavos) return std::nullopt;
    ensure_row(ctx, user_id);
    WalletBalance w = wallet_of(ctx, user_id);
    // Written as a subtraction so that the test itself cannot overflow. The ceiling applies to
    // `balance` alone; coins have their own.
    if (w.balance > max_centavos - amount) return std::nullopt;
    ctx.db.exec("UPDATE wallets SET balance = balance + ? WHERE user_id = ?", amount, user_id);
    w.balance += amount;
    record(ctx, user_id, amount, change, w);
    return w;
}

std::optional<WalletBalance> wallet_credit_coins_in_tx(ServerContext& ctx, std::int64_t user_id,
                                                       std::int64_t coins,
                                                       const WalletChange& change) {
    if (coins <= 0 || coins > max_coins) return std::nullopt;
    ensure_row(ctx, user_id);
    WalletBalance w = wallet_of(ctx, user_id);
    if (w.coins > max_coins - coins) return std::nullopt;
    ctx.db.exec("UPDATE wallets SET coins = coins + ? WHERE user_id = ?", coins, user_id);
    w.coins += coins;
    // The ledger holds centavos for both units, so a credit of 5 coins is stored as 500.
    record(ctx, user_id, coins * 100, change, w);
    return w;
}

json wallet_balance_payload(ServerContext& ctx, const WalletBalance& w) {
    return {{"balance", w.balance}, {"coins", w.coins}, {"conversionRate", conversion_rate(ctx)}};
}

// Reads the wallet afresh, so call it after the change has been committed; otherwise windows could
// be shown a balance that is later rolled back.
void push_wallet_balance(ServerContext& ctx, std::int64_t user_id) {
    ctx.hub.emit_to_user(user_id, "wallet-balance",
                         wallet_balance_payload(ctx, wallet_of(ctx, user_id)));
}

void send_wallet_insufficient(ServerContext& ctx, const std::string& socket_id, std::int64_t cost) {
    // The coin price is rounded up, since 2 coins would not cover a cost of 250 centavos; it is
    // sent as 3.
    ctx.hub.emit_to_socket(socket_id, "wallet-insufficient",
                           json{{"cost", cost}, {"costZC", (cost + 99) / 100}});
}

double wallet_conversion_rate(ServerContext& ctx) { return conversion_rate(ctx); }

void register_wallet(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("moderation", {"admin-add-wallet-currency"});
    // The CHECK constraints make the database itself refuse a negative balance, coin count or
    // `balance_after`, whatever the code computes. `amount` has no such check because debits are
    // stored as negative numbers. Deleting a user removes the wallet and its ledger.
    r.add_migration("wallet-001-ledger",
                    "CREATE TABLE wallets ("
                    " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                    " balance INTEGER NOT NULL DEFAULT 0 CHECK (balance >= 0),"
                    " coins INTEGER NOT NULL DEFAULT 0 CHECK (coins >= 0));"
                    "CREATE TABLE wallet_ledger ("
                    " id INTEGER PRIMARY KEY,"
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " amount INTEGER NOT NULL,"
                    " type TEXT NOT NULL,"
                    " ref TEXT NOT NULL DEFAULT '',"
                    " description TEXT NOT NULL DEFAULT '',"
                    " balance_after INTEGER NOT NULL CHECK (balance_after >= 0),"
                    " created_at INTEGER NOT NULL);"
                    "CREATE INDEX wallet_ledger_user ON wallet_ledger(user_id, id);");

    // The same payload goes out as an event to the asking socket and as the acknowledgement, so a
    // client may listen for either.
    r.on_event("get-wallet-balance", [&ctx](SocketEvent& ev) {
        const json payload = wallet_balance_payload(ctx, wallet_of(ctx, ev.socket.user.id));
        ctx.hub.emit_to_socket(ev.socket.id, "wallet-balance", payload);
        ev.ack.ok(payload);
    });

    r.on_event("get-wallet-history", [&ctx](SocketEvent& ev) {
        json list = history_of(ctx, ev.socket.user.id);
        ctx.hub.emit_to_socket(ev.socket.id, "wallet-history", list);
        ev.ack.ok({{"history", std::move(list)}});
    });

    r.add_route(
        "POST", "/api/admin/wallet/adjust",
        [&ctx](const HttpRequest& req, Reply reply) { admin_adjust(ctx, req, reply); },
        RouteAuth::admin, 16 * 1024);

    r.on_event("admin-add-wallet-currency", [&ctx](SocketEvent& ev) { staff_coins(ctx, ev); });

    // Gives the registry three callbacks: debit, read, and push. The debit runs in the caller's
    // transaction and sends no balance event, so the caller pushes separately once it has
    // committed.
    r.provide_coin_ledger({[&ctx](std::int64_t user_id, std::int64_t centavos,
                                  const LedgerEntry& entry) -> std::optional<LedgerBalance> {
                               auto after =
                                   wallet_debit_in_tx(ctx, user_id, centavos,
                                                      {entry.type, entry.ref, entry.description});
                               if (!after) return std::nullopt;
                               return LedgerBalance{after->balance, after->coins};
                           },
                           [&ctx](std::int64_t user_id) {
                               const auto w = wallet_of(ctx, user_id);
                               return LedgerBalance{w.balance, w.coins};
                           },
                           [&ctx](std::int64_t user_id) { push_wallet_balance(ctx, user_id); }});

    // The largest spendable balances, for administrators.
    r.on_event("admin-get-wallet-richlist", [&ctx](SocketEvent& ev) {
        if (!ev.socket.user.is_admin) return fail(ev, ctx, "Only administrators can do that.");
        // `balance` in this answer is the whole wallet in centavos, coins included: 250 centavos
        // and 3 coins rank as 550. Empty wallets are left out, and equal totals are ordered by
        // username.
        auto st = ctx.db.prepare(
            "SELECT u.username, w.balance + w.coins * 100 AS total FROM wallets w"
            " JOIN users u ON u.id = w.user_id WHERE total > 0"
            " ORDER BY total DESC, u.username LIMIT 100");
        json list = json::array();
        while (st.step())
            list.push_back({{"username", st.get_text(0)}, {"balance", st.get_int(1)}});
        ctx.hub.emit_to_socket(ev.socket.id, "admin-wallet-richlist", list);
        if (ev.ack) ev.ack.ok();
    });

    register_payments(r, ctx);
    // One `PlanAccess` is installed and then handed to the services. The local pointer ends with
    // this function, so whatever needs the object later must hold its own shared copy.
    auto access = std::make_shared<PlanAccess>(ctx);
    access->install();
    register_services(r, ctx, access);
    register_catalogue_admin(r, ctx);
    register_gifts(r, ctx);
    register_patrons(r, ctx);
    register_name_colours(r, ctx);
}

}  // namespace zc
