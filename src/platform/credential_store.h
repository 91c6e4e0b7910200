#pragma once
// Saved passwords, one per user name exactly as typed. The store keeps them encrypted at rest;
// there is no plain-text fall-back.

#include <chrono>
#include <optional>
#include <string>

#include "result.h"

namespace zc::platform {

inline constexpr const char* credential_service = "com.zorvchat.native";

// The identity of a saved password: the user name as typed, ".", the application identifier.
std::string credential_target(const std::string& user_name);

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The password, or nullopt when none is saved for the name.
    virtual Result<std::optional<std::string>> get(const std::string& user_name) = 0;
    virtual Status set(const std::string& user_name, const std::string& password) = 0;
    // Deleting a name that has no password succeeds.
    virtual Status remove(const std::string& user_name) = 0;
};

// Limits kept from the original credential layer so that names and passwords stay portable.
inline constexpr std::size_t max_credential_user_bytes = 513;
inline constexpr std::size_t max_password_utf16_units = 1280;

// Checks shared by every store: the name's length, and for `set` the password's.
Status check_credential_user(const std::string& user_name);
Status check_password(const std::string& password);

// The freedesktop Secret Service (gnome-keyring, KWallet) through libsecret. Each call is
// bounded by `timeout`, so a Secret Service that waits for an unlock prompt nobody can answer
// turns into an error rather than a hung main thread.
class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    Result<std::optional<std::string>> get(const std::string& user_name) override;
    Status set(const std::string& user_name, const std::string& password) override;
    Status remove(const std::string& user_name) override;

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace zc::platform
