#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "features/auth/mailer.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Limits and destinations of the sign-in feature; the defaults are the production ones.
struct AuthOptions {
    MailConfig mail = MailConfig::from_env();
    int account_failures = 5;   // wrong passwords per account in the window
    int address_failures = 20;  // failed sign-ins per address in the window
    std::int64_t failure_window_ms = 15 * 60 * 1000;
    int challenge_failures = 5;  // wrong codes before a challenge is dropped
    std::int64_t challenge_lifetime_ms = 5 * 60 * 1000;
    int reset_requests_per_address = 5;  // per hour
    int reset_mails_per_account = 3;     // per hour
    std::int64_t reset_lifetime_ms = 60 * 60 * 1000;
    int registrations_per_address = 5;  // per hour
    int name_checks_per_address = 120;  // per minute
    // Password hashes running or waiting at once: per account, and per address (0: half the
    // pool's threads, so that one address always leaves the other half to everybody else).
    int hashes_per_account = 2;
    int hashes_per_address = 0;
};

// Sign-in, second factor, password reset, name check and account creation under /api/auth/.
void register_auth(FeatureRegistry& registry, ServerContext& ctx, AuthOptions options = {});

// Turns on the second factor for a user (operators and tests): the base32 secret for the
// authenticator app and ten single-use backup codes, both shown only this once.
struct TotpEnrolment {
    std::string secret;
    std::vector<std::string> backup_codes;
};
TotpEnrolment enable_totp(ServerContext& ctx, std::int64_t user_id);

}  // namespace zc
