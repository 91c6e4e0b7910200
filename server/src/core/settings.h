#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "store/database.h"

namespace zc {

class Hub;

// The community-wide settings: string keys and string values in one table, sent to clients
// as "server-settings". Keys starting with "secret_" are kept from clients.
class ServerSettings {
public:
    ServerSettings(Database& db, Hub& hub) : db_(db), hub_(hub) {}

    std::optional<std::string> get(const std::string& key) const;
    std::string get_or(const std::string& key, const std::string& fallback) const;
    // A whole number from lo to hi; the fallback when the key is missing or holds anything else.
    std::int64_t get_int(const std::string& key, std::int64_t fallback, std::int64_t lo,
                         std::int64_t hi) const;
    // Stores the value and tells every client of a public key ("server-setting-changed").
    void set(const std::string& key, const std::string& value);
    // Stores every pair in one transaction, then tells every client of each public key.
    void set_many(const std::vector<std::pair<std::string, std::string>>& values);
    // Stores the value only when the key has none yet (defaults, demo data).
    void set_default(const std::string& key, const std::string& value);
    json public_settings() const;

    // Features that act when a setting changes, rather than reading it when asked, listen here;
    // listeners run after the change is stored and sent, on the event loop.
    using Listener = std::function<void(const std::string& key, const std::string& value)>;
    void on_change(Listener listener) { listeners_.push_back(std::move(listener)); }

    static bool is_secret(const std::string& key) { return key.rfind("secret_", 0) == 0; }

private:
    Database& db_;
    Hub& hub_;
    std::vector<Listener> listeners_;

    void changed(const std::string& key, const std::string& value) const;
};

}  // namespace zc
