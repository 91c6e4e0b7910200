#include "core/settings.h"

#include "realtime/hub.h"

namespace zc {

std::optional<std::string> ServerSettings::get(const std::string& key) const {
    return db_.query_text("SELECT value FROM server_settings WHERE key = ?", key);
}

std::string ServerSettings::get_or(const std::string& key, const std::string& fallback) const {
    auto v = get(key);
    return v ? *v : fallback;
}

void ServerSettings::set(const std::string& key, const std::string& value) {
    db_.exec(
        "INSERT INTO server_settings(key, value) VALUES(?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
    if (!is_secret(key))
        hub_.emit_to_all("server-setting-changed", json{{"key", key}, {"value", value}});
}

void ServerSettings::set_default(const std::string& key, const std::string& value) {
    db_.exec("INSERT OR IGNORE INTO server_settings(key, value) VALUES(?, ?)", key, value);
}

json ServerSettings::public_settings() const {
    json out = json::object();
    auto st = db_.prepare("SELECT key, value FROM server_settings ORDER BY key");
    while (st.step()) {
        std::string key = st.get_text(0);
        if (!is_secret(key)) out[key] = st.get_text(1);
    }
    return out;
}

}  // namespace zc
