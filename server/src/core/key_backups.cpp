/*
 * Keeps one wrapped private key per user in the table e2e_keys and checks the form of a backup.
 * The check works on the text alone and touches no table. Loading and storing do not run it, so a
 * caller has to check client input before it stores it.
 */
#include "core/key_backups.h"

#include <cctype>

#include "core/registry.h"
#include "store/database.h"

namespace zc {
namespace {

constexpr std::size_t max_backup_chars = 8192;

// Takes only padded Base64 of the standard alphabet, so line breaks, '-' and '_' fail.
bool base64_ok(const std::string& s, std::size_t min_bytes, std::size_t max_chars) {
    if (s.empty() || s.size() > max_chars || s.size() % 4 != 0) return false;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '=') {
            // Padding may stand only in the last two places, and `pad` rejects any other character
            // after it: "AB=C" fails at the C.
            if (i + 2 < s.size()) return false;
            ++pad;
        } else if (pad || !(std::isalnum(c) || c == '+' || c == '/')) {
            return false;
        }
    }
    // 44 characters with one '=' give 44 / 4 * 3 - 1 = 32 bytes; with two they give 31, too few
    // for a salt.
    return s.size() / 4 * 3 - pad >= min_bytes;
}

}  // namespace

void install_key_backups(FeatureRegistry& r) {
    r.add_migration("core-007-key-backups",
                    "CREATE TABLE e2e_keys ("
                    " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                    " public_jwk TEXT NOT NULL DEFAULT '',"
                    " encrypted_key TEXT NOT NULL DEFAULT '',"
                    " salt TEXT NOT NULL DEFAULT '',"
                    " updated_at INTEGER NOT NULL DEFAULT 0)");
}

bool key_backup_ok(const KeyBackup& b) {
    // IV (12) + tag (16) + a JWK of a few dozen bytes at the least; the salt is 32 bytes.
    return base64_ok(b.encrypted_key, 12 + 16 + 32, max_backup_chars) && b.salt.size() == 44 &&
           base64_ok(b.salt, 32, 44);
}

// A row whose encrypted_key or salt still has its '' default counts as no backup.
std::optional<KeyBackup> load_key_backup(Database& db, std::int64_t user_id) {
    auto st = db.prepare(
        "SELECT encrypted_key, salt FROM e2e_keys WHERE user_id = ? AND encrypted_key != '' AND "
        "salt != ''");
    st.bind_all(user_id);
    if (!st.step()) return std::nullopt;
    return KeyBackup{st.get_text(0), st.get_text(1)};
}

// The update names only the backup columns, so a public_jwk already in the row survives.
void store_key_backup(Database& db, std::int64_t user_id, const KeyBackup& b, std::int64_t now_ms) {
    db.exec(
        "INSERT INTO e2e_keys (user_id, encrypted_key, salt, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(user_id) DO UPDATE SET encrypted_key = excluded.encrypted_key, "
        "salt = excluded.salt, updated_at = excluded.updated_at",
        user_id, b.encrypted_key, b.salt, now_ms);
}

}  // namespace zc
