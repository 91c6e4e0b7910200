/*
 * Serves four socket events: publishing and reading public keys, and storing and reading wrapped
 * key backups. Public keys live in the e2e_keys table, backups behind load_key_backup and
 * store_key_backup. Both writes follow one rule: what the server holds is not replaced by
 * something else unless the client says so, with force for a key and replace for a backup. Results
 * leave through answer, which picks between acknowledgement and event.
 */
#include "features/e2e/e2e.h"

#include <cstdint>
#include <optional>
#include <string>

#include "core/accounts.h"
#include "core/context.h"
#include "core/key_backups.h"
#include "core/registry.h"
#include "core/request.h"
#include "features/e2e/rules.h"

namespace zc {
namespace {

// Empty text and text that does not parse both count as "no key", so the next publish writes over
// such a row without reporting a conflict.
std::optional<json> stored_public(ServerContext& ctx, std::int64_t user_id) {
    auto text = ctx.db.query_text(
        "SELECT public_jwk FROM e2e_keys WHERE user_id = ? AND public_jwk != ''", user_id);
    if (!text) return std::nullopt;
    auto v = json::parse(*text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// The answer goes as the acknowledgement when the client asked for one, else as the event.
void answer(SocketEvent& ev, ServerContext& ctx, const char* event, json payload, bool ok = true) {
    // The event form carries no success field, so here the event's name and payload alone tell the
    // outcome.
    if (!ev.ack) return ctx.hub.emit_to_socket(ev.socket.id, event, payload);
    payload["success"] = ok;
    ev.ack(payload);
}

// The event is empty: it says that the key changed, not what it is. The socket that made the
// change is skipped, since it gets its own answer.
void tell_other_devices(ServerContext& ctx, const SocketInfo& s) {
    for (const auto& id : ctx.hub.sockets_of_user(s.user.id))
        if (id != s.id) ctx.hub.emit_to_socket(id, "e2e-key-sync", json::object());
}

void on_publish(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    auto jwk = e2e::public_jwk(p.is_object() ? p.value("jwk", json()) : json());
    if (!jwk) return fail(ev, ctx, "A public P-256 key is needed.");
    // The payload is an object by now, because anything else yielded no key and was refused above;
    // value() throws on a non-object.
    const bool force = p.value("force", false) == true;
    const auto existing = stored_public(ctx, ev.socket.user.id);
    // Comparing the coordinates is enough, as the other members are the same constants in each key
    // that public_jwk returns.
    const bool changed = existing && ((*existing).value("x", "") != (*jwk)["x"] ||
                                      (*existing).value("y", "") != (*jwk)["y"]);
    if (changed && !force) {
        return answer(ev, ctx, "public-key-conflict",
                      json{{"conflict", true},
                           {"existing", *existing},
                           {"error", "The server holds a different key."}},
                      false);
    }
    // Publishing the key already held writes nothing, so updated_at keeps the time of the last
    // real change, yet the client still gets a success.
    if (!existing || changed) {
        ctx.db.exec(
            "INSERT INTO e2e_keys (user_id, public_jwk, updated_at) VALUES (?, ?, ?) "
            "ON CONFLICT(user_id) DO UPDATE SET public_jwk = excluded.public_jwk, "
            "updated_at = excluded.updated_at",
            ev.socket.user.id, jwk->dump(), ctx.clock.now_ms());
    }
    answer(ev, ctx, "public-key-published", json::object());
    // A first publish tells nobody; only a forced replacement leaves the user's other devices with
    // an outdated key.
    if (changed) tell_other_devices(ctx, ev.socket);
}

void on_get_public(ServerContext& ctx, SocketEvent& ev) {
    auto id = id_field(ev.payload(), "userId");
    if (!id) return fail(ev, ctx, "A user id is needed.");
    // An unknown or inactive user gets the same null key as a user who never published one.
    auto jwk = ctx.accounts.find_active_user(*id) ? stored_public(ctx, *id) : std::nullopt;
    json result = {{"userId", *id}, {"jwk", nullptr}};
    if (jwk) result["jwk"] = *jwk;
    answer(ev, ctx, "public-key-result", result);
}

void on_get_backup(ServerContext& ctx, SocketEvent& ev) {
    auto b = load_key_backup(ctx.db, ev.socket.user.id);
    // "No backup" is said outright, so that a client never takes a lost answer for one.
    answer(ev, ctx, "encrypted-key-result",
           b ? json{{"exists", true}, {"encryptedKey", b->encrypted_key}, {"salt", b->salt}}
             : json{{"exists", false}, {"encryptedKey", nullptr}, {"salt", nullptr}});
}

void on_store_backup(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    const KeyBackup backup{string_field(p, "encryptedKey"), string_field(p, "salt")};
    if (!key_backup_ok(backup)) return fail(ev, ctx, "The key backup is not valid.");
    // The backup may be the only copy of the key that opens the history: replacing it (a re-wrap
    // under a new password, or a new pair the user agreed to) is said in so many words.
    const bool replace = p.is_object() && p.value("replace", false) == true;
    if (!replace && load_key_backup(ctx.db, ev.socket.user.id)) {
        if (!ev.ack) return fail(ev, ctx, "A key backup already exists for this account.");
        // The exists field lets a client tell this refusal from an invalid backup and ask the user
        // before it sends again with replace.
        ev.ack(json{{"success", false},
                    {"exists", true},
                    {"error", "A key backup already exists for this account."}});
        return;
    }
    store_key_backup(ctx.db, ev.socket.user.id, backup, ctx.clock.now_ms());
    answer(ev, ctx, "encrypted-key-stored", json::object());
}

}  // namespace

// The handlers keep a reference to the context, so it must outlive the registry.
void register_e2e(FeatureRegistry& r, ServerContext& ctx) {
    r.on_event("publish-public-key", [&ctx](SocketEvent& ev) { on_publish(ctx, ev); });
    r.on_event("get-public-key", [&ctx](SocketEvent& ev) { on_get_public(ctx, ev); });
    r.on_event("get-encrypted-key", [&ctx](SocketEvent& ev) { on_get_backup(ctx, ev); });
    r.on_event("store-encrypted-key", [&ctx](SocketEvent& ev) { on_store_backup(ctx, ev); });
}

}  // namespace zc
