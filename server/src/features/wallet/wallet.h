#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The coin wallet: a ledger of every change, top-up checkouts, manual transfers that staff
// verify, and the wallet events of the socket.
void register_wallet(FeatureRegistry& registry, ServerContext& ctx);

// Amounts are centavos (100 make one coin); `coins` are whole coins kept apart.
struct WalletBalance {
    std::int64_t balance = 0;
    std::int64_t coins = 0;
    // Spendable in centavos: the balance plus every whole coin.
    std::int64_t total_centavos() const { return balance + coins * 100; }
};

// One ledger change. `type` is the history's kind ("purchase", "admin_credit", ...).
struct WalletChange {
    std::string type;
    std::string ref;
    std::string description;
};

WalletBalance wallet_of(ServerContext& ctx, std::int64_t user_id);

// Takes `cost` centavos, the balance first, then whole coins. Nothing changes and nothing is
// returned when the wallet holds less. The `_in_tx` form runs inside the caller's open
// transaction (a purchase that also grants something); the other opens its own.
std::optional<WalletBalance> wallet_debit_in_tx(ServerContext& ctx, std::int64_t user_id,
                                                std::int64_t cost, const WalletChange& change);
std::optional<WalletBalance> wallet_spend(ServerContext& ctx, std::int64_t user_id,
                                          std::int64_t cost, const WalletChange& change);

// Adds centavos to the balance or whole coins; nothing when the sum would not fit.
std::optional<WalletBalance> wallet_credit_in_tx(ServerContext& ctx, std::int64_t user_id,
                                                 std::int64_t amount, const WalletChange& change);
std::optional<WalletBalance> wallet_credit_coins_in_tx(ServerContext& ctx, std::int64_t user_id,
                                                       std::int64_t coins,
                                                       const WalletChange& change);

// "wallet-balance" to every window of the user (or one socket).
json wallet_balance_payload(ServerContext& ctx, const WalletBalance& w);
void push_wallet_balance(ServerContext& ctx, std::int64_t user_id);
// "wallet-insufficient" to one socket, for a refused purchase of `cost` centavos.
void send_wallet_insufficient(ServerContext& ctx, const std::string& socket_id, std::int64_t cost);

// An integer member of a JSON object, or nothing when it is missing, not a whole number, or
// outside the 64-bit range.
std::optional<std::int64_t> whole_number(const json& o, const char* name);

}  // namespace zc
