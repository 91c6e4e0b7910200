/*
 * Sells wallet coins for pesos: it prices packages and custom amounts, stores each purchase as a
 * wallet_payments row, and credits the wallet once that row is confirmed. A row starts as
 * 'pending'; a manual transfer may become 'submitted' when the payer sends a reference, and staff
 * then approve or reject it over HTTP or socket events, while a checkout row is paid or cancelled
 * from the local test page. Both paths end in settle_paid or settle_closed, whose UPDATE matches
 * only rows still waiting, so the status column decides between competing confirmations. Amounts
 * are integers in centavos, and notifications go out after the database change.
 */
#include "features/wallet/payments.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "common/hex.h"
#include "common/log.h"
#include "common/text.h"
#include "core/accounts.h"
#include "core/audit.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"
#include "features/wallet/wallet.h"
#include "net/router.h"

namespace zc {
namespace {

// In whole pesos. create_payment checks it before multiplying by 100, so the largest base is
// 100,000,000 centavos, which both int64 and double hold exactly.
constexpr std::int64_t max_custom_php = 1'000'000;
// Compared with std::string::size(), so it counts bytes; a reference with multi-byte characters
// reaches the limit sooner.
constexpr std::size_t max_user_ref = 40;

// One row per way to pay. The flags drive the flow: `manual` becomes the stored mode of a payment,
// and `marked_up` decides whether price_for raises the price.
struct MethodInfo {
    // Matched against the client's "method" and stored in wallet_payments.method. Renaming an id
    // leaves older rows without a table entry, so they get the fallback name and ledger type in
    // settle_paid.
    const char* id;
    const char* checkout_name;
    // The type of the wallet entry written on settlement. gcash and gcash_manual share one, so the
    // entry type alone does not tell them apart.
    const char* ledger_type;
    bool manual;     // an admin verifies it; otherwise a checkout page
    bool marked_up;  // priced with the markup
};

// The order here is the order in which packages_answer fills "markupMethods".
constexpr MethodInfo methods_table[] = {
    {"gcash", "GCash", "deposit_gcash", false, false},
    {"gcash_manual", "GCash Direct", "deposit_gcash", true, false},
    {"paymongo", "Card", "deposit_paymongo", false, true},
    {"paypal", "PayPal", "deposit_paypal", false, true},
    {"paddle", "International card", "deposit_paddle", false, true},
    {"wise", "Wise", "deposit_wise", true, true},
};

// The answer points into the constant table, so it stays valid for the whole run; it is null for
// an id that is not listed.
const MethodInfo* method_of(std::string_view id) {
    for (const auto& m : methods_table)
        if (id == m.id) return &m;
    return nullptr;
}

// Filled once by register_payments and then only read by the handlers.
struct Options {
    bool test_checkout = false;
};

// Reads a whole-number setting. A value that is missing, not purely digits or out of range gives
// the fallback and is not clamped: a markup of "150" with the range 0 to 100 yields the default
// 10, not 100.
std::int64_t setting_int(ServerContext& ctx, const std::string& key, std::int64_t fallback,
                         std::int64_t lo, std::int64_t hi) {
    const std::string raw = ctx.settings.get_or(key, "");
    // The digit test also turns away signs and spaces. Together with the 12-character cap it makes
    // sure that std::stoll below can neither throw for bad text nor overflow.
    if (raw.empty() || raw.size() > 12 || raw.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    const std::int64_t v = std::stoll(raw);
    return v < lo || v > hi ? fallback : v;
}

// Read afresh on each call, so a changed setting applies to the next price without a restart;
// payments already created keep their stored amount.
std::int64_t markup_percent(ServerContext& ctx) {
    return setting_int(ctx, "payments_markup_percent", 10, 0, 100);
}
// The upper bound is max_custom_php, so the minimum can never exceed the maximum and the allowed
// range is never empty.
std::int64_t custom_min_php(ServerContext& ctx) {
    return setting_int(ctx, "payments_custom_min_php", 50, 1, max_custom_php);
}

// Which built-in methods can be used here. Checkouts need an outside provider, which only the
// local test checkout stands in for; GCash Direct needs the receiving account; Wise would need
// an account watcher, which this server does not have.
bool method_enabled(ServerContext& ctx, const Options& opt, const MethodInfo& m) {
    // Copied into a std::string so that the comparisons below compare text and not the addresses
    // of two literals.
    const std::string id = m.id;
    // An empty receiving number switches GCash Direct off, since the payer would have nowhere to
    // send the money.
    if (id == "gcash_manual") return !ctx.settings.get_or("payments_gcash_number", "").empty();
    if (id == "wise") return false;
    return opt.test_checkout;
}

// Adds the markup and rounds to whole pesos, halves away from zero. 5000 centavos at 10 percent is
// 50 pesos times 1.1, so 5500; 5050 centavos gives 55.55 pesos, so 5600. Rounding also happens at
// 0 percent: 5050 becomes 5100.
std::int64_t marked_up(std::int64_t base_centavos, std::int64_t percent) {
    // Whole pesos, as the client computes the custom price.
    const double pesos =
        std::round(static_cast<double>(base_centavos) / 100.0 * (1.0 + percent / 100.0));
    // The cast comes before the multiplication, so the result is an exact multiple of 100 with no
    // fraction left from the floating-point step.
    return static_cast<std::int64_t>(pesos) * 100;
}

// Methods without the markup keep the base price to the centavo; the rounding to whole pesos
// applies only to the marked-up ones.
std::int64_t price_for(const MethodInfo& m, std::int64_t base_centavos, std::int64_t percent) {
    return m.marked_up ? marked_up(base_centavos, percent) : base_centavos;
}

// Escapes both kinds of quotes as well as the angle brackets, so the result fits inside a quoted
// attribute and in plain text.
std::string escape_html(std::string_view s) {
    std::string out;
    // A single pass over the input means the '&' of an entity just written is not escaped a second
    // time.
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The remainder is padded to two digits: 5005 centavos prints as "PHP 50.05", not "PHP 50.5".
std::string peso_text(std::int64_t centavos) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "PHP %lld.%02lld", static_cast<long long>(centavos / 100),
                  static_cast<long long>(centavos % 100));
    return buf;
}

// A form body ("a=1&b=2") as a map; bad escapes drop the field.
std::map<std::string, std::string> form_fields(std::string_view body) {
    std::map<std::string, std::string> out;
    while (!body.empty()) {
        // When there is no '&' left, `amp` is npos and substr(0, npos) takes the whole rest as the
        // last pair.
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        // The body moves on before any `continue` below, otherwise a pair without '=' would keep
        // the loop on the same spot forever.
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        // Decoding comes after the split, so an escaped '&' or '=' inside a value is not mistaken
        // for a separator.
        auto key = percent_decode(pair.substr(0, eq), true);
        auto value = percent_decode(pair.substr(eq + 1), true);
        // A repeated key keeps its last value: "tx=a&tx=b" gives b.
        if (key && value) out[*key] = *value;
    }
    return out;
}

// Measured with utf8_length in on_socket_review, unlike max_user_ref, which counts bytes.
constexpr std::size_t max_review_notes = 200;

// The administrators' windows reload their list of manual transfers on this.
void tell_payment_staff(ServerContext& ctx, const char* event) {
    // The role is read from the users table at each call, so a newly made administrator is
    // included without a reconnect.
    auto st = ctx.db.prepare("SELECT id FROM users WHERE role = 'admin'");
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.get_int(0));
    ctx.hub.emit_to_users(ids, event, json(nullptr));
}

// A copy of one row as it was when read. The status may have changed by the time the copy is used,
// so settlement relies on the condition in its UPDATE and not on this struct.
struct Payment {
    std::int64_t id = 0;
    // The handle the payer's client uses to poll, submit or open the checkout page; staff lists
    // use reference_code over the socket.
    std::string transaction_id;
    std::int64_t user_id = 0;
    std::string method;
    // "manual" or "checkout", fixed when the payment is created, so a later change to the method
    // table does not move an existing payment to the other flow.
    std::string mode;
    // What the payer owes in centavos, markup included.
    std::int64_t amount = 0;
    std::string currency;
    // What the wallet receives, in hundredths of a coin. It is fixed at creation, so a later
    // change of package or conversion rate does not alter a payment in progress.
    std::int64_t award = 0;
    // 'pending' and 'submitted' count as waiting; once the status is something else, neither
    // settle function changes the row.
    std::string status;
    // The code shown to the payer; it also becomes the reference of the wallet entry, which links
    // the credit to its payment.
    std::string reference_code;
    // The transaction number the payer typed in, empty until a manual transfer is submitted.
    std::string user_ref;
    std::int64_t created_at = 0;
};

// The positions matter: payment_row reads these columns by index. Append a new one at the end and
// extend payment_row and Payment with it.
constexpr const char* payment_columns =
    "id, transaction_id, user_id, method, mode, amount_centavos, currency, award_centavos, status, "
    "reference_code, user_ref, created_at";

Payment payment_row(Statement& st) {
    // Fills Payment by position, so the column list, these indexes and the member order must
    // agree. Neighbours of the same type, such as the text fields 8 to 10, would swap without a
    // compile error.
    return {st.get_int(0),  st.get_text(1), st.get_int(2),   st.get_text(3),
            st.get_text(4), st.get_int(5),  st.get_text(6),  st.get_int(7),
            st.get_text(8), st.get_text(9), st.get_text(10), st.get_int(11)};
}

// Finds a payment in whatever status and whoever it belongs to; callers check the owner and the
// mode themselves.
std::optional<Payment> find_payment(ServerContext& ctx, const std::string& transaction_id) {
    // Empty or overlong input is turned away before a query is spent on it.
    if (transaction_id.empty() || transaction_id.size() > 64) return std::nullopt;
    auto st = ctx.db.prepare(std::string("SELECT ") + payment_columns +
                             " FROM wallet_payments WHERE transaction_id = ?");
    st.bind(1, transaction_id);
    if (!st.step()) return std::nullopt;
    return payment_row(st);
}

// Moves a waiting payment to "paid" and credits the wallet, once: a second confirmation finds it
// no longer waiting and changes nothing.
bool settle_paid(ServerContext& ctx, const Payment& p, std::int64_t reviewer) {
    // Null when the stored method is no longer in the table; the credit then still goes through
    // under the raw method id and the type "deposit_card".
    const MethodInfo* m = method_of(p.method);
    std::optional<WalletBalance> after;
    {
        // The status change and the credit share one transaction, and the commit is reached only
        // when both have worked, so a row cannot be stored as paid without its coins.
        Database::Transaction tx(ctx.db);
        // 'pending' is accepted too, so staff can approve a transfer whose payer never sent a
        // reference. A reviewer of 0, as the checkout passes, is stored as NULL.
        ctx.db.exec(
            "UPDATE wallet_payments SET status = 'paid', updated_at = ?, reviewed_by = ? "
            "WHERE id = ? AND status IN ('pending', 'submitted')",
            ctx.clock.now_ms(), reviewer ? std::optional<std::int64_t>(reviewer) : std::nullopt,
            p.id);
        // Must be read right after the UPDATE. Anything but 1 means that the row had already left
        // the waiting state, so no credit may follow.
        if (ctx.db.changes() != 1) return false;
        const std::string name = m ? m->checkout_name : p.method;
        // Credits the award and not the amount, because the markup buys no extra coins: the
        // 5000-centavo package paid by card at 10 percent costs 5500 and still credits 5000.
        after = wallet_credit_in_tx(
            ctx, p.user_id, p.award,
            {m ? m->ledger_type : "deposit_card", p.reference_code, "Top-up via " + name});
        // Returns before the commit, so the 'paid' status set above is not committed without a
        // credit.
        if (!after) return false;
        tx.commit();
    }
    // Sent after the transaction block, so a window is never told of a balance that was not
    // stored.
    ctx.hub.emit_to_user(p.user_id, "wallet-credited",
                         json{{"amount", p.award}, {"balance", after->balance}});
    log_info("payment settled", {{"payment", p.id}, {"user", p.user_id}, {"award", p.award}});
    return true;
}

// Closes a waiting payment without touching the wallet; the callers pass "failed" for a staff
// refusal and "cancelled" for the checkout. One statement both tests and sets the status, so it
// needs no transaction of its own.
bool settle_closed(ServerContext& ctx, const Payment& p, const char* status,
                   std::int64_t reviewer) {
    ctx.db.exec(
        "UPDATE wallet_payments SET status = ?, updated_at = ?, reviewed_by = ? "
        "WHERE id = ? AND status IN ('pending', 'submitted')",
        status, ctx.clock.now_ms(), reviewer ? std::optional<std::int64_t>(reviewer) : std::nullopt,
        p.id);
    // False tells the caller that someone else closed or paid the row first.
    return ctx.db.changes() == 1;
}

json packages_answer(ServerContext& ctx, const Options& opt) {
    // Read once, so every price in the answer and the reported "markupPercent" agree even if the
    // setting changes meanwhile.
    const std::int64_t percent = markup_percent(ctx);
    // Only usable methods get a key; a disabled one is absent and not listed as false.
    json methods = json::object();
    for (const auto& m : methods_table)
        if (method_enabled(ctx, opt, m)) methods[m.id] = true;
    json packages = json::array();
    auto st = ctx.db.prepare(
        "SELECT id, base_php_centavos, zc_award_centavos FROM payment_packages WHERE active = 1 "
        "ORDER BY sort, id");
    while (st.step()) {
        const std::int64_t base = st.get_int(1);
        // Holds only the usable methods with a markup. A usable method missing here costs the base
        // price: with gcash and paypal on and 10 percent, a base of 5000 lists paypal as 5500 and
        // leaves gcash out.
        json prices = json::object();
        for (const auto& m : methods_table)
            if (methods.contains(m.id) && m.marked_up) prices[m.id] = price_for(m, base, percent);
        packages.push_back({{"id", st.get_int(0)},
                            {"basePhpCentavos", base},
                            {"zcAwardCentavos", st.get_int(2)},
                            {"prices", prices}});
    }
    // Lists every method that carries the markup, usable or not, so a client must combine it with
    // "methods" when pricing a custom amount.
    json markup_methods = json::array();
    for (const auto& m : methods_table)
        if (m.marked_up) markup_methods.push_back(m.id);
    return {{"packages", packages},
            {"methods", methods},
            {"manualMethods", json::array()},
            {"custom",
             {{"minPhp", custom_min_php(ctx)},
              {"markupMethods", markup_methods},
              {"fx", json::object()},
              {"conversionRate", wallet_conversion_rate(ctx)}}},
            {"markupPercent", percent},
            {"paypalCurrency", "PHP"},
            {"wiseCurrency", "PHP"},
            {"paddleCurrency", "PHP"}};
}

// Validates the request, prices it from server data and stores a 'pending' row; no coins move
// here. It reads req.user without a check, so its route must require a signed-in user.
void create_payment(ServerContext& ctx, const Options& opt, const HttpRequest& req,
                    const Reply& reply) {
    auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send a JSON object."));
    const std::string method_id = string_field(*body, "method");
    const MethodInfo* m = method_of(method_id);
    // A disabled method gets the same answer as an unknown one.
    if (!m || !method_enabled(ctx, opt, *m))
        return reply(HttpResponse::error(400, "Choose an available payment method."));

    // Presence counts, not the value: a "packageId" of null next to a custom amount is still two
    // choices and is refused.
    const bool has_package = body->contains("packageId"),
               has_custom = body->contains("customAmountPhp");
    // Equal flags mean that both or neither were sent.
    if (has_package == has_custom)
        return reply(HttpResponse::error(400, "Choose a package or a custom amount."));
    std::int64_t base = 0, award = 0;
    // Stays empty for a custom amount, so the stored package_id tells the two kinds of purchase
    // apart.
    std::optional<std::int64_t> package_id;
    if (has_package) {
        package_id = whole_number(*body, "packageId");
        if (!package_id)
            return reply(HttpResponse::error(400, "packageId must be a whole number."));
        auto st = ctx.db.prepare(
            "SELECT base_php_centavos, zc_award_centavos FROM payment_packages WHERE id = ? AND "
            "active = 1");
        st.bind(1, *package_id);
        // The query asks for active packages only, so a withdrawn one reads as missing even if a
        // client still shows it.
        if (!st.step()) return reply(HttpResponse::error(404, "That package is not available."));
        // Price and award both come from the table; the client sends no price that could disagree
        // with it.
        base = st.get_int(0);
        award = st.get_int(1);
    } else {
        auto php = whole_number(*body, "customAmountPhp");
        const std::int64_t min = custom_min_php(ctx);
        if (!php)
            return reply(
                HttpResponse::error(400, "customAmountPhp must be a whole number of pesos."));
        // Both limits are tested in pesos before the multiplication below, so a huge number is
        // refused before it could overflow.
        if (*php < min)
            return reply(HttpResponse::error(
                400, "The amount must be at least ₱" + std::to_string(min) + "."));
        if (*php > max_custom_php)
            return reply(HttpResponse::error(400, "The amount can be at most ₱1,000,000."));
        base = *php * 100;
        // The award follows the price before the markup. 100 pesos is a base of 10,000; at a rate
        // of 1.0 it awards 10,000, although a card payer with 10 percent markup pays 11,000.
        award = static_cast<std::int64_t>(
            std::llround(static_cast<double>(base) * wallet_conversion_rate(ctx)));
        // A very low rate can round the award down to zero; such a payment would take money for
        // nothing, so it is refused before a row exists.
        if (award <= 0) return reply(HttpResponse::error(400, "That amount buys no coins."));
    }
    const std::int64_t amount = price_for(*m, base, markup_percent(ctx));
    const std::string transaction_id = "tx_" + random_hex(16);
    std::string reference = "ZC-" + random_hex(4);
    // std::toupper needs a value in the range of unsigned char, hence the cast before the call and
    // the one back after it.
    for (auto& c : reference) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::int64_t now = ctx.clock.now_ms();
    // Amount, award and mode are stored as worked out now; settlement later reads them from the
    // row and does not price again.
    ctx.db.exec(
        "INSERT INTO wallet_payments(transaction_id, user_id, method, mode, package_id, "
        "amount_centavos,"
        " currency, award_centavos, status, reference_code, created_at, updated_at)"
        " VALUES(?, ?, ?, ?, ?, ?, 'PHP', ?, 'pending', ?, ?, ?)",
        transaction_id, req.user->id, method_id, m->manual ? "manual" : "checkout", package_id,
        amount, award, reference, now, now);

    json out = {{"success", true},
                {"mode", m->manual ? "manual" : "checkout"},
                {"method", method_id},
                {"transactionId", transaction_id},
                {"finalAmountCentavos", amount},
                {"zcAwardCentavos", award}};
    // A manual transfer needs the receiving account and the code to quote, while a checkout needs
    // only an address to open.
    if (m->manual) {
        out["manual"] = {{"amountCentavos", amount},
                         {"currency", "PHP"},
                         {"referenceCode", reference},
                         {"gcashNumber", ctx.settings.get_or("payments_gcash_number", "")},
                         {"gcashName", ctx.settings.get_or("payments_gcash_name", "")}};
    } else {
        // The test page's route exists exactly when the flag that enables checkout methods is on,
        // so a payment that gets this far has a page to go to.
        out["redirectUrl"] =
            ctx.config.public_url + "/api/payments/test-checkout?tx=" + transaction_id;
    }
    reply(HttpResponse::ok(out));
}

// Moves the caller's own manual payment from 'pending' to 'submitted' with the transaction number
// the payer entered. It credits nothing; the coins wait for review_payment.
void submit_manual(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send a JSON object."));
    auto p = find_payment(ctx, string_field(*body, "transactionId"));
    // A payment of another user gives the same 404 as an unknown id, so the answer does not reveal
    // that it exists.
    if (!p || p->user_id != req.user->id)
        return reply(HttpResponse::error(404, "Payment not found."));
    // Wise is marked manual in the table as well but has a submit route of its own, so it is
    // excluded by name.
    if (p->mode != "manual" || p->method == "wise")
        return reply(HttpResponse::error(400, "This payment is not a manual transfer."));
    std::string ref = string_field(*body, "gcashRef");
    const auto first = ref.find_first_not_of(" \t\r\n");
    // The npos case must be caught first, because substr would throw for a start beyond the end.
    // For "  12345\n" the first kept index is 2 and the last is 6, which gives the five characters
    // 12345.
    ref = first == std::string::npos
              ? ""
              : ref.substr(first, ref.find_last_not_of(" \t\r\n") - first + 1);
    // Text made only of blanks has become empty by now and is refused here as well.
    if (ref.size() < 3)
        return reply(HttpResponse::error(400, "Enter your GCash transaction number."));
    if (ref.size() > max_user_ref)
        return reply(HttpResponse::error(400, "The transaction number is too long."));
    // Iterating as unsigned char keeps UTF-8 bytes above 0x7f from turning negative and being
    // taken for control characters.
    for (unsigned char c : ref)
        if (c < 0x20 || c == 0x7f)
            return reply(HttpResponse::error(
                400, "The transaction number has characters that are not allowed."));
    // Stops a second submission and equally one for a payment that is already paid, failed or
    // cancelled.
    if (p->status != "pending")
        return reply(HttpResponse::error(409, "This payment was already submitted."));
    // The status is tested again in the statement, so a row that changed after it was read is not
    // pulled back to 'submitted'.
    ctx.db.exec(
        "UPDATE wallet_payments SET status = 'submitted', user_ref = ?, updated_at = ? WHERE id = "
        "? AND status = 'pending'",
        ref, ctx.clock.now_ms(), p->id);
    tell_payment_staff(ctx, "admin-gcash-payment-submitted");
    reply(HttpResponse::ok({{"success", true}}));
}

// The staff's view of one payment. The username takes one lookup per payment and is blank when no
// account is found.
json payment_json(ServerContext& ctx, const Payment& p) {
    return {{"transactionId", p.transaction_id},
            {"userId", p.user_id},
            {"username",
             [&] {
                 auto row = ctx.accounts.find_user(p.user_id);
                 return row ? row->username : std::string();
             }()},
            {"method", p.method},
            {"mode", p.mode},
            {"amountCentavos", p.amount},
            {"currency", p.currency},
            {"zcAwardCentavos", p.award},
            {"status", p.status},
            {"referenceCode", p.reference_code},
            {"userRef", p.user_ref},
            {"createdAt", p.created_at}};
}

// Staff review of a manual transfer: the refusal text, or nothing once it is settled.
std::optional<std::string> review_payment(ServerContext& ctx, const Payment& p, std::int64_t actor,
                                          bool approve, const std::string& notes) {
    // Checkout payments are settled on the checkout page only; approving one here would credit
    // coins without that confirmation.
    if (p.mode != "manual") return "Only manual transfers are reviewed by staff.";
    // Tests the copy that was read, to give a clear reason. The binding decision is the UPDATE
    // inside the settle functions, which may still refuse just below.
    if (p.status != "pending" && p.status != "submitted")
        return "This payment was already " + p.status + ".";
    if (approve) {
        if (!settle_paid(ctx, p, actor)) return "The payment could not be credited.";
    } else {
        if (!settle_closed(ctx, p, "failed", actor)) return "The payment changed meanwhile.";
        // Written only after settle_closed succeeded, so a reviewer who lost the race cannot
        // attach a reason to someone else's decision.
        if (!notes.empty())
            ctx.db.exec("UPDATE wallet_payments SET review_notes = ? WHERE id = ?", notes, p.id);
        // Only a refusal is announced here; on approval settle_paid has already sent
        // "wallet-credited".
        ctx.hub.emit_to_user(p.user_id, "gcash-payment-rejected", json(nullptr));
    }
    // Reached only once the payment is settled, so refused attempts leave no audit entry.
    json details = {{"ref", p.reference_code}, {"amount", p.amount}};
    if (!notes.empty()) details["reason"] = notes;
    audit(ctx, AuditEntry(actor, approve ? "gcash_approve" : "gcash_reject", "user_mgmt")
                   .on_user(p.user_id)
                   .with(details));
    tell_payment_staff(ctx, "admin-gcash-payments-refresh");
    return std::nullopt;
}

// The HTTP way into review_payment. It carries no reason, so a refusal made here has empty notes.
void review(ServerContext& ctx, const HttpRequest& req, const Reply& reply, bool approve) {
    auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send a JSON object."));
    auto p = find_payment(ctx, string_field(*body, "transactionId"));
    if (!p) return reply(HttpResponse::error(404, "Payment not found."));
    // Reviewing a payment of the wrong kind is a bad request (400); the other refusals mean that
    // its state was in the way (409).
    if (auto refused = review_payment(ctx, *p, req.user->id, approve, ""))
        return reply(HttpResponse::error(p->mode != "manual" ? 400 : 409, *refused));
    reply(HttpResponse::ok({{"success", true}}));
}

// The manual transfers of the subscriptions window, newest first.
json manual_payments(ServerContext& ctx) {
    auto st = ctx.db.prepare(
        "SELECT p.reference_code, p.user_ref, p.status, u.username, p.amount_centavos,"
        " p.created_at, p.review_notes FROM wallet_payments p JOIN users u ON u.id = p.user_id"
        " WHERE p.mode = 'manual' ORDER BY p.id DESC LIMIT 200");
    json list = json::array();
    while (st.step()) {
        // Held in centavos. Whole pesos go out as a JSON integer and the rest as a decimal: 15000
        // becomes 150 and 15050 becomes 150.5.
        const std::int64_t amount = st.get_int(4);
        // The fixed "tier" and "sub_type" let a top-up appear as a row of the same shape as the
        // subscriptions beside it.
        list.push_back({{"ref_code", st.get_text(0)},
                        {"gcash_ref", st.get_text(1)},
                        {"status", st.get_text(2)},
                        {"tier", "top-up"},
                        {"sub_type", "wallet"},
                        {"username", st.get_text(3)},
                        {"amount_php", amount % 100 == 0 ? json(amount / 100)
                                                         : json(static_cast<double>(amount) / 100)},
                        {"created_at", iso_time(st.get_int(5))},
                        {"notes", st.get_text(6)}});
    }
    return list;
}

// The staff window knows a transfer by its reference code, since manual_payments sends no
// transaction id. Checkout rows are filtered out and read as not found.
std::optional<Payment> payment_by_ref(ServerContext& ctx, const std::string& ref) {
    if (ref.empty() || ref.size() > 64) return std::nullopt;
    auto st = ctx.db.prepare(std::string("SELECT ") + payment_columns +
                             " FROM wallet_payments WHERE reference_code = ? AND mode = 'manual'");
    st.bind(1, ref);
    if (!st.step()) return std::nullopt;
    return payment_row(st);
}

void on_socket_review(ServerContext& ctx, SocketEvent& ev, bool approve) {
    // The event is registered without a role, unlike the admin routes, so the check has to be made
    // here before anything is looked up.
    if (!ev.socket.user.is_admin) return fail(ev, ctx, "Only administrators can do that.");
    auto p = payment_by_ref(ctx, string_field(ev.payload(), "refCode"));
    if (!p) return fail(ev, ctx, "Payment not found.");
    // Notes belong to refusals only; anything sent along with an approval is dropped.
    std::string notes = approve ? "" : trim(string_field(ev.payload(), "notes"));
    if (utf8_length(notes) > max_review_notes)
        return fail(ev, ctx, "The reason is too long (at most 200 characters).");
    // Line breaks count as control characters too, so a reason stays on one line; UTF-8 letters
    // pass.
    for (unsigned char c : notes)
        if (c < 0x20 || c == 0x7f)
            return fail(ev, ctx, "The reason may not contain control characters.");
    if (auto refused = review_payment(ctx, *p, ev.socket.user.id, approve, notes))
        return fail(ev, ctx, *refused);
    if (ev.ack) ev.ack.ok();
}

// The title is escaped here but `inner` goes in as it is, so callers must escape each value they
// put into it.
HttpResponse html_page(unsigned status, const std::string& title, const std::string& inner) {
    HttpResponse r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    // Keeps the browser from showing a stored copy with working buttons after the payment has
    // closed.
    r.headers.emplace_back("Cache-Control", "no-store");
    // Permits only the inline style block below and a form posted to the same origin; scripts,
    // images and other sources do not load.
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    r.body =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escape_html(title) +
        "</title><style>body{font-family:sans-serif;max-width:28em;margin:3em auto;padding:0 1em}"
        "button{font-size:1em;padding:.5em 1.2em;margin-right:.5em}</style></head><body><h1>" +
        escape_html(title) + "</h1>" + inner + "</body></html>";
    return r;
}

// The local stand-in for a provider's checkout page: shows the payment and lets the tester
// pay or cancel it. The transaction id in the address is the only key, as with a provider's page.
void checkout_page(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto p = find_payment(ctx, req.query_param("tx"));
    // Manual payments are answered as missing, otherwise a payer could confirm a bank transfer
    // from this page without staff.
    if (!p || p->mode != "checkout")
        return reply(html_page(404, "Payment not found", "<p>This checkout does not exist.</p>"));
    const MethodInfo* m = method_of(p->method);
    std::string inner = "<p>Test payment, no money moves.</p><p id=\"amount\">" +
                        escape_html(peso_text(p->amount)) + " via " +
                        escape_html(m ? m->checkout_name : p->method) + "</p><p>Reference " +
                        escape_html(p->reference_code) + "</p>";
    // Only a waiting payment gets the buttons; reopening the page later shows its final status.
    if (p->status != "pending") {
        inner += "<p id=\"state\">This payment is " + escape_html(p->status) + ".</p>";
    } else {
        const std::string tx = escape_html(p->transaction_id);
        inner +=
            "<form method=\"post\" action=\"/api/payments/test-checkout\"><input type=\"hidden\" "
            "name=\"tx\" value=\"" +
            tx +
            "\"><button id=\"pay\" name=\"action\" value=\"pay\">Pay</button>"
            "<button id=\"cancel\" name=\"action\" value=\"cancel\">Cancel</button></form>";
    }
    reply(html_page(200, "Test checkout", inner));
}

void checkout_confirm(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto fields = form_fields(req.body);
    // A missing field reads as an empty string through operator[], which find_payment turns into
    // "not found".
    auto p = find_payment(ctx, fields["tx"]);
    if (!p || p->mode != "checkout")
        return reply(html_page(404, "Payment not found", "<p>This checkout does not exist.</p>"));
    const std::string action = fields["action"];
    // Tested before settling, so that a stray value cannot fall into the cancel branch of the
    // choice below.
    if (action != "pay" && action != "cancel")
        return reply(html_page(400, "Test checkout", "<p>Choose Pay or Cancel.</p>"));
    // Reviewer 0 means that no staff member was involved and leaves reviewed_by NULL.
    const bool done =
        action == "pay" ? settle_paid(ctx, *p, 0) : settle_closed(ctx, *p, "cancelled", 0);
    // Pressing Pay twice ends here: the second call finds the row 'paid', changes nothing and gets
    // 409 without another credit.
    if (!done)
        return reply(html_page(409, "Test checkout",
                               "<p id=\"state\">This payment was already closed.</p>"));
    reply(html_page(200, action == "pay" ? "Payment complete" : "Payment cancelled",
                    "<p id=\"state\">You can close this page and return to ZorvChat.</p>"));
}

}  // namespace

// Runs once at start-up. The handlers keep a reference to ctx, so the context must outlive the
// registry's use of them.
void register_payments(FeatureRegistry& r, ServerContext& ctx) {
    // Static so that it outlives this function; the handlers use it without capturing it.
    static Options opt;
    const char* flag = std::getenv("ZC_PAYMENTS_TEST_CHECKOUT");
    // Only the exact text "1" turns the test checkout on; "true" or "yes" leave it off.
    opt.test_checkout = flag && std::string_view(flag) == "1";

    // Seeds four packages in centavos: the first two award as much as they cost, while 50,000
    // awards 52,500 and 100,000 awards 110,000. The UNIQUE transaction_id is what lets
    // find_payment expect one row.
    r.add_migration(
        "wallet-002-payments",
        "CREATE TABLE payment_packages ("
        " id INTEGER PRIMARY KEY,"
        " base_php_centavos INTEGER NOT NULL CHECK (base_php_centavos > 0),"
        " zc_award_centavos INTEGER NOT NULL CHECK (zc_award_centavos > 0),"
        " active INTEGER NOT NULL DEFAULT 1,"
        " sort INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO payment_packages(id, base_php_centavos, zc_award_centavos, sort) VALUES"
        " (1, 5000, 5000, 1), (2, 10000, 10000, 2), (3, 50000, 52500, 3), (4, 100000, 110000, 4);"
        "CREATE TABLE wallet_payments ("
        " id INTEGER PRIMARY KEY,"
        " transaction_id TEXT NOT NULL UNIQUE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " method TEXT NOT NULL,"
        " mode TEXT NOT NULL,"
        " package_id INTEGER,"
        " amount_centavos INTEGER NOT NULL,"
        " currency TEXT NOT NULL,"
        " award_centavos INTEGER NOT NULL,"
        " status TEXT NOT NULL,"
        " reference_code TEXT NOT NULL,"
        " user_ref TEXT NOT NULL DEFAULT '',"
        " reviewed_by INTEGER,"
        " created_at INTEGER NOT NULL,"
        " updated_at INTEGER NOT NULL);"
        "CREATE INDEX wallet_payments_status ON wallet_payments(status, id);");

    // Adds the column with a default, so payments that already exist get an empty reason. It is
    // not part of payment_columns; only manual_payments reads it.
    r.add_migration(
        "wallet-003-review-notes",
        "ALTER TABLE wallet_payments ADD COLUMN review_notes TEXT NOT NULL DEFAULT '';");
    r.limit_events("moderation", {"admin-approve-gcash-payment", "admin-reject-gcash-payment"});
    r.on_event("admin-get-gcash-payments", [&ctx](SocketEvent& ev) {
        if (!ev.socket.user.is_admin) return fail(ev, ctx, "Only administrators can do that.");
        ctx.hub.emit_to_socket(ev.socket.id, "admin-gcash-payments", manual_payments(ctx));
        if (ev.ack) ev.ack.ok();
    });
    r.on_event("admin-approve-gcash-payment",
               [&ctx](SocketEvent& ev) { on_socket_review(ctx, ev, true); });
    r.on_event("admin-reject-gcash-payment",
               [&ctx](SocketEvent& ev) { on_socket_review(ctx, ev, false); });

    r.add_route("GET", "/api/payments/packages", [&ctx](const HttpRequest&, Reply reply) {
        reply(HttpResponse::ok(packages_answer(ctx, opt)));
    });
    r.add_route(
        "POST", "/api/payments/create",
        [&ctx](const HttpRequest& req, Reply reply) { create_payment(ctx, opt, req, reply); },
        RouteAuth::user, 16 * 1024);
    r.add_route("GET", "/api/payments/status", [&ctx](const HttpRequest& req, Reply reply) {
        auto p = find_payment(ctx, req.query_param("id"));
        // Someone else's payment reads as unknown, so ids cannot be probed.
        if (!p || p->user_id != req.user->id)
            return reply(HttpResponse::error(404, "Payment not found."));
        reply(HttpResponse::ok({{"status", p->status}}));
    });
    r.add_route(
        "POST", "/api/payments/gcash-manual/submit",
        [&ctx](const HttpRequest& req, Reply reply) { submit_manual(ctx, req, reply); },
        RouteAuth::user, 16 * 1024);
    // Matches method_enabled, which never offers Wise, so a client that calls the route gets a
    // plain refusal and not an unknown address.
    r.add_route(
        "POST", "/api/payments/wise/submit",
        [](const HttpRequest&, Reply reply) {
            reply(HttpResponse::error(400, "Wise transfers are not available on this server."));
        },
        RouteAuth::user, 16 * 1024);

    r.add_route(
        "GET", "/api/admin/payments",
        [&ctx](const HttpRequest& req, Reply reply) {
            std::string status = req.query_param("status");
            // Without a filter the list shows the transfers that wait for review.
            if (status.empty()) status = "submitted";
            static const char* known[] = {"pending", "submitted", "paid",
                                          "failed",  "expired",   "cancelled"};
            bool ok = false;
            // An unknown status is refused, so a typing mistake does not look like an empty list.
            for (const char* k : known) ok = ok || status == k;
            if (!ok) return reply(HttpResponse::error(400, "Unknown payment status."));
            auto st =
                ctx.db.prepare(std::string("SELECT ") + payment_columns +
                               " FROM wallet_payments WHERE status = ? ORDER BY id DESC LIMIT 200");
            st.bind(1, status);
            // The rows are read out first because payment_json looks up a user for each, which
            // would otherwise run while this query is still being stepped.
            std::vector<Payment> rows;
            while (st.step()) rows.push_back(payment_row(st));
            json list = json::array();
            for (const auto& p : rows) list.push_back(payment_json(ctx, p));
            reply(HttpResponse::ok({{"success", true}, {"payments", list}}));
        },
        RouteAuth::admin);
    r.add_route(
        "POST", "/api/admin/payments/approve",
        [&ctx](const HttpRequest& req, Reply reply) { review(ctx, req, reply, true); },
        RouteAuth::admin, 16 * 1024);
    r.add_route(
        "POST", "/api/admin/payments/reject",
        [&ctx](const HttpRequest& req, Reply reply) { review(ctx, req, reply, false); },
        RouteAuth::admin, 16 * 1024);

    // With the flag off these routes are not registered at all, so no payment can be completed
    // from the page.
    if (opt.test_checkout) {
        log_info("payments: the local test checkout is on");
        r.add_route(
            "GET", "/api/payments/test-checkout",
            [&ctx](const HttpRequest& req, Reply reply) { checkout_page(ctx, req, reply); },
            RouteAuth::none);
        r.add_route(
            "POST", "/api/payments/test-checkout",
            [&ctx](const HttpRequest& req, Reply reply) { checkout_confirm(ctx, req, reply); },
            RouteAuth::none, 4 * 1024);
    }

    // A receiving number is what makes method_enabled offer GCash Direct, so demo data includes
    // one.
    r.on_seed_demo([](ServerContext& c) {
        c.settings.set_default("payments_gcash_number", "0917 555 0100");
        c.settings.set_default("payments_gcash_name", "ZorvChat Demo");
    });
}

}  // namespace zc
