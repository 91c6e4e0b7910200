#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zc {

class Database;
class FeatureRegistry;

// The wrapped private key backup of a user's DM encryption, shared by the encryption feature
// (which serves it) and the password change (which replaces it in the same transaction, so that
// a new password never strands the encrypted history).
struct KeyBackup {
    std::string encrypted_key;  // Base64 of IV + ciphertext
    std::string salt;           // Base64 of 32 bytes
};

// The table `e2e_keys`: a user's public key and wrapped backup.
void install_key_backups(FeatureRegistry& registry);

// Whether both members are Base64 of plausible sizes.
bool key_backup_ok(const KeyBackup& b);

std::optional<KeyBackup> load_key_backup(Database& db, std::int64_t user_id);
void store_key_backup(Database& db, std::int64_t user_id, const KeyBackup& b, std::int64_t now_ms);

}  // namespace zc
