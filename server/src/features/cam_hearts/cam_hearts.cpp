/*
 * Lets a user spend coins on hearts for somebody's camera, keeps a running total per camera in the
 * database and pushes new totals to the sockets watching it. A send is validated, looked up among
 * the remembered answers, checked against the room and camera, and then charged and counted in one
 * transaction. Only after the commit are the sender and the watchers told. Watch lists live in
 * memory and go with the socket, while totals and remembered answers are stored in tables.
 */
#include "features/cam_hearts/cam_hearts.h"

#include <map>
#include <memory>
#include <set>

#include "core/channel_store.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"
#include "features/cam_hearts/rules.h"

namespace zc {
namespace {

using cam_hearts::heart_cost;
using cam_hearts::heart_count;
using cam_hearts::request_id;

// Answers of acknowledged sends are kept this long, so that a send repeated after a lost
// acknowledgement is answered again without a second charge.
constexpr std::int64_t request_memory_ms = 24LL * 3600 * 1000;
// A window shows a few cameras at a time; the cap keeps one socket from holding unbounded state.
constexpr std::size_t max_watched_per_socket = 64;

class CamHearts : public std::enable_shared_from_this<CamHearts> {
public:
    explicit CamHearts(ServerContext& ctx) : ctx_(ctx), store_(ctx) {}

    void install(FeatureRegistry& r) {
        // Deleting a user removes both their camera's total and their remembered answers. The key
        // includes the user, so two users may use the same request id without clashing. The index
        // serves the deletion by age in send().
        r.add_migration(
            "cam-hearts-001",
            "CREATE TABLE cam_hearts ("
            " camera_user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
            " total INTEGER NOT NULL DEFAULT 0 CHECK (total >= 0));"
            "CREATE TABLE cam_heart_requests ("
            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " request_id TEXT NOT NULL,"
            " fingerprint TEXT NOT NULL,"
            " answer TEXT NOT NULL,"
            " created_at INTEGER NOT NULL,"
            " PRIMARY KEY (user_id, request_id));"
            "CREATE INDEX cam_heart_requests_created ON cam_heart_requests(created_at);");
        // Only the event that spends coins is put under this limit; watching and unwatching are
        // not.
        r.limit_events("purchases", {"cam-heart"});
        // Each handler holds a shared pointer, which keeps the object alive after
        // register_cam_hearts() lets go of its own. shared_from_this() needs an existing owner, so
        // this cannot move into the constructor.
        auto self = shared_from_this();
        r.on_event("cam-hearts-watch", [self](SocketEvent& ev) { self->watch(ev); });
        r.on_event("cam-hearts-unwatch", [self](SocketEvent& ev) { self->unwatch(ev); });
        r.on_event("cam-heart", [self](SocketEvent& ev) { self->send(ev); });
        r.on_disconnect([self](const SocketInfo& s) { self->forget(s.id); });
    }

private:
    std::int64_t cost_zc() const {
        // The setting is asked for on each call rather than kept in a member, so the price shown
        // by watch() and the price charged by send() come from the same place.
        return heart_cost(ctx_.settings.get_or("cam_heart_cost_zc", "1"));
    }

    std::int64_t total_of(std::int64_t camera_user_id) {
        // A camera that has never received a heart has no row and counts as 0.
        return ctx_.db
            .query_int("SELECT total FROM cam_hearts WHERE camera_user_id = ?", camera_user_id)
            .value_or(0);
    }

    // {cameraUserId} -> {ok, total, costZC}; the socket hears "cam-hearts-update" for that camera
    // until it unwatches or goes.
    void watch(SocketEvent& ev) {
        auto camera = id_field(ev.payload(), "cameraUserId");
        if (!camera) return refuse(ev, "Invalid camera.");
        auto& mine = watching_[ev.socket.id];
        // Watching a camera again is accepted even at the cap, because it adds nothing. A fresh
        // entry has size 0 and passes, so a refusal never leaves an empty set behind.
        if (!mine.count(*camera) && mine.size() >= max_watched_per_socket)
            return refuse(ev, "Too many cameras watched.");
        mine.insert(*camera);
        watchers_[*camera].insert(ev.socket.id);
        if (ev.ack)
            ev.ack(json{{"ok", true},
                        {"success", true},
                        {"total", total_of(*camera)},
                        {"costZC", cost_zc()}});
    }

    void unwatch(SocketEvent& ev) {
        auto camera = id_field(ev.payload(), "cameraUserId");
        if (!camera) return refuse(ev, "Invalid camera.");
        drop(ev.socket.id, *camera);
        if (ev.ack) ev.ack.ok({{"ok", true}});
    }

    // Removes the pair from both maps and erases sets that become empty, so that neither map grows
    // with sockets or cameras that are gone. Dropping a pair that was never watched does nothing.
    void drop(const std::string& socket_id, std::int64_t camera) {
        if (auto it = watchers_.find(camera); it != watchers_.end()) {
            it->second.erase(socket_id);
            if (it->second.empty()) watchers_.erase(it);
        }
        if (auto it = watching_.find(socket_id); it != watching_.end()) {
            it->second.erase(camera);
            if (it->second.empty()) watching_.erase(it);
        }
    }

    void forget(const std::string& socket_id) {
        auto it = watching_.find(socket_id);
        if (it == watching_.end()) return;
        // This must be a copy: drop() erases from the same set and finally the set itself, which
        // would invalidate the loop.
        const auto cameras = it->second;
        for (auto camera : cameras) drop(socket_id, camera);
    }

    // A client that asked for an acknowledgement gets the error there; otherwise it is sent to the
    // socket as a separate message.
    void refuse(SocketEvent& ev, const std::string& text) {
        if (ev.ack)
            ev.ack(json{{"ok", false}, {"success", false}, {"error", text}});
        else
            ctx_.hub.error_msg(ev.socket.id, text);
    }

    // Whether any window of the user is in the room now.
    bool in_room(std::int64_t user_id, const std::string& code) const {
        // Any socket of the user will do, so a send from one window is accepted while another
        // window is in the room.
        const auto name = room_hub_name(code);
        for (const auto& sid : ctx_.hub.sockets_of_user(user_id))
            for (const auto& r : ctx_.hub.rooms_of(sid))
                if (r == name) return true;
        return false;
    }

    // {code, cameraUserId, count, requestId?} -> {ok, total, wallet} or {ok: false, reason:
    // "insufficient", have}. The balance check, the debit, the new total and the remembered answer
    // are one transaction.
    void send(SocketEvent& ev) {
        const json& p = ev.payload();
        auto code = code_field(p, "code");
        auto camera = id_field(p, "cameraUserId");
        if (!code || !camera) return refuse(ev, "Invalid request.");
        auto count = heart_count(p);
        if (!count) return refuse(ev, "count must be a whole number from 1 to 20.");
        auto rid = request_id(p);
        if (!rid.valid) return refuse(ev, "requestId must be 1 to 64 letters, digits, '-' or '_'.");
        const auto& user = ev.socket.user;
        if (*camera == user.id) return refuse(ev, "You cannot send hearts to your own camera.");
        auto room = store_.find_by_code(*code);
        if (!room || room->is_dm) return refuse(ev, "Room not found.");
        // Ties a request id to what was asked: room, camera and count, with an ending such as
        // ":42:3" for three hearts to camera user 42. The code comes from the stored room, not
        // from the payload.
        const std::string fingerprint =
            room->code + ":" + std::to_string(*camera) + ":" + std::to_string(*count);

        if (rid.present) {
            // Old answers are deleted before the lookup, so a request id repeated after more than
            // 24 hours is treated as new and charged again.
            ctx_.db.exec("DELETE FROM cam_heart_requests WHERE created_at < ?",
                         ctx_.clock.now_ms() - request_memory_ms);
            auto st = ctx_.db.prepare(
                "SELECT fingerprint, answer FROM cam_heart_requests WHERE user_id = ? AND "
                "request_id = ?");
            st.bind_all(user.id, rid.value);
            // This comes before the room and camera checks, so a repeated send gets its first
            // answer even if the sender has since left the room or the camera went off. The answer
            // carries the total and wallet of that time, and nothing is charged or broadcast.
            if (st.step()) {
                if (st.get_text(0) != fingerprint)
                    return refuse(ev, "That requestId was already used for other hearts.");
                auto answer = json::parse(st.get_text(1), nullptr, false);
                if (ev.ack && answer.is_object()) ev.ack(answer);
                return;
            }
        }

        if (!store_.can_enter(*room, user) || !in_room(user.id, room->code))
            return refuse(ev, "You are not in this room.");
        if (!ctx_.registry.camera_on(room->code, *camera))
            return refuse(ev, "That camera is not on.");
        const CoinLedger* ledger = ctx_.registry.coin_ledger();
        if (!ledger) return refuse(ev, "Coins are not available.");

        // The debit is in hundredths of a ZC: three hearts at a price of 2 cost 3 * 2 * 100 = 600.
        const std::int64_t cost = *count * cost_zc() * 100;
        std::optional<LedgerBalance> after;
        std::int64_t total = 0;
        json answer;
        {
            Database::Transaction tx(ctx_.db);
            after =
                ledger->debit_in_tx(user.id, cost,
                                    {"cam_heart", "camheart-" + std::to_string(*camera),
                                     std::to_string(*count) + (*count == 1 ? " heart" : " hearts") +
                                         " in " + room->name});
            // An empty result means that the debit was refused; nothing is then written and
            // commit() is not reached.
            if (after) {
                // The first hearts create the row with `count` as its total; later ones add to it,
                // so 7 and 3 more give 10.
                ctx_.db.exec(
                    "INSERT INTO cam_hearts(camera_user_id, total) VALUES(?, ?) "
                    "ON CONFLICT(camera_user_id) DO UPDATE SET total = total + excluded.total",
                    *camera, *count);
                // Read inside the transaction, after the update, so the total includes these
                // hearts.
                total = total_of(*camera);
                answer = json{{"ok", true},
                              {"success", true},
                              {"total", total},
                              {"wallet", {{"balance", after->balance}, {"coins", after->coins}}}};
                // Only paid sends are remembered. After an "insufficient" answer the same request
                // id can be sent again once the balance allows it.
                if (rid.present)
                    ctx_.db.exec(
                        "INSERT INTO cam_heart_requests(user_id, request_id, fingerprint, answer, "
                        "created_at) VALUES(?, ?, ?, ?, ?)",
                        user.id, rid.value, fingerprint, answer.dump(), ctx_.clock.now_ms());
                tx.commit();
            }
        }
        if (!after) {
            const auto w = ledger->balance_of(user.id);
            if (ev.ack)
                ev.ack(json{{"ok", false},
                            {"success", false},
                            {"reason", "insufficient"},
                            {"have", w.balance / 100 + w.coins},
                            {"error", "Not enough ZC Coins."}});
            return;
        }
        // From here on the charge is committed, so the pushed balance and the update describe
        // stored values.
        ledger->push_balance(user.id);
        if (ev.ack) ev.ack(answer);
        const json update{
            {"cameraUserId", *camera},
            {"total", total},
            {"fromUserId", user.id},
            {"fromName", user.display_name.empty() ? user.username : user.display_name},
            {"added", *count}};
        // find() avoids creating an empty entry for a camera that nobody watches. The sender's
        // socket receives the update too if it is watching.
        if (auto it = watchers_.find(*camera); it != watchers_.end())
            for (const auto& sid : it->second)
                ctx_.hub.emit_to_socket(sid, "cam-hearts-update", update);
    }

    ServerContext& ctx_;
    ChannelStore store_;
    // The two maps mirror each other and must change together: this one finds the sockets to
    // notify, the other enforces the cap and lets forget() clean up without searching every
    // camera.
    std::map<std::int64_t, std::set<std::string>> watchers_;  // camera user -> sockets
    std::map<std::string, std::set<std::int64_t>> watching_;  // socket -> camera users
};

}  // namespace

void register_cam_hearts(FeatureRegistry& registry, ServerContext& ctx) {
    // The temporary owner ends with this statement; the handlers registered by install() keep the
    // object from then on.
    std::make_shared<CamHearts>(ctx)->install(registry);
}

}  // namespace zc
