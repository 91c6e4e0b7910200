/*
 * Keeps string settings in the server_settings table with no cache: a read queries the database,
 * so a stored value is seen at once. Both writing paths, one key or a batch, store first and then
 * go through changed, which broadcasts and runs the listeners. Seeding a default skips that step,
 * so neither clients nor listeners hear of it.
 */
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

std::int64_t ServerSettings::get_int(const std::string& key, std::int64_t fallback, std::int64_t lo,
                                     std::int64_t hi) const {
    const auto v = get(key);
    // Eighteen characters, sign included, fit in 64 bits, so stoll below cannot overflow.
    if (!v || v->empty() || v->size() > 18) return fallback;
    // A lone "-" has no digits after the sign and gives the fallback, as do "+5" and "5 ".
    std::size_t at = (*v)[0] == '-' ? 1 : 0;
    if (at == v->size() || v->find_first_not_of("0123456789", at) != std::string::npos)
        return fallback;
    const std::int64_t n = std::stoll(*v);
    return n >= lo && n <= hi ? n : fallback;
}

void ServerSettings::set(const std::string& key, const std::string& value) {
    db_.exec(
        "INSERT INTO server_settings(key, value) VALUES(?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
    changed(key, value);
}

void ServerSettings::set_many(const std::vector<std::pair<std::string, std::string>>& values) {
    if (values.empty()) return;
    {
        // The inner block ends the transaction before changed runs, so listeners find the whole
        // batch stored.
        Database::Transaction tx(db_);
        for (const auto& [key, value] : values)
            db_.exec(
                "INSERT INTO server_settings(key, value) VALUES(?, ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                key, value);
        tx.commit();
    }
    for (const auto& [key, value] : values) changed(key, value);
}

void ServerSettings::changed(const std::string& key, const std::string& value) const {
    // Listeners get secret values too. They must not call on_change from here: growing the vector
    // would invalidate the loop.
    if (!is_secret(key))
        hub_.emit_to_all("server-setting-changed", json{{"key", key}, {"value", value}});
    for (const auto& listener : listeners_) listener(key, value);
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
