/*
 * Puts together the TURN relay settings, decides which kind of credentials they allow, and derives
 * short-lived credentials from a shared secret.
 */
#include "core/turn.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "core/settings.h"

namespace zc {

namespace {

TurnField field(const ServerSettings& settings, const char* key, const char* env) {
    // An empty saved value counts as not set, so clearing a setting brings the environment's value
    // back. Fields are resolved one by one, so a configuration may mix both sources.
    if (auto v = settings.get(key); v && !v->empty()) return {*v, "db"};
    if (const char* e = std::getenv(env); e && *e) return {e, "env"};
    return {};
}

}  // namespace

std::string TurnConfig::mode() const {
    if (urls.value.empty()) return {};
    // The secret wins when a static user name and password are set too; without URLs neither
    // matters.
    if (!secret.value.empty()) return "secret";
    if (!username.value.empty() && !password.value.empty()) return "static";
    return {};
}

TurnConfig turn_config(const ServerSettings& settings) {
    TurnConfig c;
    c.urls = field(settings, turn_urls_key, "ZC_TURN_URLS");
    c.username = field(settings, turn_username_key, "ZC_TURN_USERNAME");
    c.password = field(settings, turn_password_key, "ZC_TURN_PASSWORD");
    c.secret = field(settings, turn_secret_key, "ZC_TURN_SECRET");
    return c;
}

std::pair<std::string, std::string> turn_rest_credential(const std::string& secret,
                                                         std::int64_t user_id,
                                                         std::int64_t expires_unix_s) {
    // Expiry 1700000000 and user 42 give "1700000000:42". The MAC covers this exact text, so it
    // must be sent unchanged.
    std::string username = std::to_string(expires_unix_s) + ":" + std::to_string(user_id);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(username.data()), username.size(), mac, &mac_len);
    // SHA-1 gives 20 bytes: 4 * 7 = 28 characters, plus one for the NUL that EVP_EncodeBlock
    // writes. It returns 28, and the resize drops the NUL.
    std::string b64(4 * ((mac_len + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac,
                                  static_cast<int>(mac_len));
    b64.resize(static_cast<std::size_t>(n));
    return {std::move(username), std::move(b64)};
}

}  // namespace zc
