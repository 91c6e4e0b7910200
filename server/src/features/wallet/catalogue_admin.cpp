/*
 * Serves the staff routes that list, create and change rows of service_tiers. A write goes through
 * one path: the request is checked by the catalogue rules, the sent fields are laid over a Row by
 * apply, and store writes that Row back whole in the same transaction as its audit entry. Once
 * that has committed, the windows are told and the reply carries the plan as shop::catalog now
 * gives it. The handlers keep no state between requests; what they share is the context and the
 * table.
 */
#include "features/wallet/catalogue_admin.h"

#include <string>

#include "core/audit.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"
#include "features/wallet/catalogue_rules.h"
#include "features/wallet/shop.h"

namespace zc {
namespace {

// One plan as it sits in the table, with features and extra parsed from their JSON text. The
// defaults matter to create, which starts from a blank Row: a plan sent without "active" is
// active, and an icon sent without colour or price is stored with an empty colour and a cost of 0.
struct Row {
    std::string name, description, colour, badge;
    json features = json::array();
    json extra = json::object();
    std::int64_t cost_zc = 0, sort = 0;
    bool active = true;
};

// Gives nullopt when the category has no such id; create takes that as "free to use" and change as
// "not found".
std::optional<Row> load(ServerContext& ctx, const std::string& category, const std::string& id) {
    auto st = ctx.db.prepare(
        "SELECT name, description, features, color, cost_zc, badge, active, sort, extra FROM "
        "service_tiers WHERE category = ? AND tier_id = ?");
    st.bind_all(category, id);
    if (!st.step()) return std::nullopt;
    Row r;
    r.name = st.get_text(0);
    r.description = st.get_text(1);
    // With exceptions switched off, text that does not parse yields a discarded value, which is
    // not an array, so the next line turns it into an empty list. The same holds for extra and its
    // object check below.
    r.features = json::parse(st.get_text(2), nullptr, false);
    if (!r.features.is_array()) r.features = json::array();
    r.colour = st.get_text(3);
    r.cost_zc = st.get_int(4);
    r.badge = st.get_text(5);
    r.active = st.get_int(6) != 0;
    r.sort = st.get_int(7);
    r.extra = json::parse(st.get_text(8), nullptr, false);
    if (!r.extra.is_object()) r.extra = json::object();
    return r;
}

// What changed, field by field, for the audit entry.
json apply(Row& row, const catalogue::TierFields& f) {
    json changed = json::object();
    // An unsent field or one equal to the stored value leaves no trace. Otherwise the old value
    // must be recorded before target is overwritten: a cost going from 100 to 150 gives "cost_zc":
    // {"from": 100, "to": 150}.
    auto set = [&](const char* key, auto& target, const auto& value) {
        if (!value || target == *value) return;
        changed[key] = {{"from", target}, {"to", *value}};
        target = *value;
    };
    set("name", row.name, f.name);
    set("description", row.description, f.description);
    set("color", row.colour, f.colour);
    set("badge", row.badge, f.badge);
    set("features", row.features, f.features);
    set("cost_zc", row.cost_zc, f.cost_zc);
    set("sort", row.sort, f.sort);
    set("active", row.active, f.active);
    // Perks are merged key by key, so those not sent keep their stored value, whereas a sent
    // features list replaces the old one as a whole.
    for (const auto& [key, value] : f.extra.items()) {
        const json before = row.extra.contains(key) ? row.extra[key] : json();
        if (before == value) continue;
        changed[key] = {{"from", before}, {"to", value}};
        row.extra[key] = value;
    }
    return changed;
}

// Writes all the columns, not just the changed ones, so the Row passed for an update must come
// from load with the changes applied. Callers open the transaction.
void store(ServerContext& ctx, const std::string& category, const std::string& id, const Row& r,
           bool creating) {
    if (creating)
        ctx.db.exec(
            "INSERT INTO service_tiers(category, tier_id, name, description, features, color, "
            "cost_zc, badge, active, sort, extra) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            category, id, r.name, r.description, r.features.dump(), r.colour, r.cost_zc, r.badge,
            r.active, r.sort, r.extra.dump());
    else
        ctx.db.exec(
            "UPDATE service_tiers SET name = ?, description = ?, features = ?, color = ?, "
            "cost_zc = ?, badge = ?, active = ?, sort = ?, extra = ? WHERE category = ? AND "
            "tier_id = ?",
            r.name, r.description, r.features.dump(), r.colour, r.cost_zc, r.badge, r.active,
            r.sort, r.extra.dump(), category, id);
}

// Goes through the shop's catalogue rather than the Row, so the reply has the shape the list route
// gives. Call it after the commit to get the new values; a plan not found there gives null.
json tier_json(ServerContext& ctx, const std::string& category, const std::string& id) {
    const json all = shop::catalog(ctx);
    for (const auto& t : all[category])
        if (t["id"] == id) return t;
    return json();
}

// Open shops rebuild from the new catalogue.
void announce(ServerContext& ctx) {
    ctx.hub.emit_to_all("service-catalog-updated", json::object());
}

void list(ServerContext& ctx, const HttpRequest&, Reply reply) {
    reply(HttpResponse::ok(
        {{"catalog", shop::catalog(ctx)}, {"categories", catalogue::editable_categories()}}));
}

// Checks run from the body's shape to the category, the id, the fields and last the duplicate, so
// the database is not asked about an id that breaks the rules.
void create(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    const auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "The plan must be a JSON object."));
    const std::string category = string_field(*body, "category");
    const std::string id = string_field(*body, "id");
    if (!catalogue::editable(category))
        return reply(HttpResponse::error(400, "Unknown service category."));
    if (!catalogue::valid_tier_id(id))
        return reply(HttpResponse::error(
            400, "The id must be 1 to 32 lower-case letters, digits, \"_\" or \"-\"."));
    auto checked = catalogue::read_tier_fields(*body, category, true);
    if (!checked.error.empty()) return reply(HttpResponse::error(400, checked.error));
    if (load(ctx, category, id))
        return reply(HttpResponse::error(
            409, "A " + category + " plan with the id \"" + id + "\" exists already."));
    Row row;
    // Without a position the plan goes to the end: positions 1, 2 and 5 give 6. In an empty
    // category MAX is NULL, and the fallback puts the first plan at 1.
    if (!checked.fields.sort)
        row.sort =
            ctx.db.query_int("SELECT MAX(sort) + 1 FROM service_tiers WHERE category = ?", category)
                .value_or(1);
    // Used here just to copy the checked fields onto the blank Row; the list of changes is not
    // needed, as the audit entry names the new plan instead.
    apply(row, checked.fields);
    {
        // The plan and its audit entry are committed together. The block ends before announce, so
        // windows that fetch the catalogue on the event find the new plan.
        Database::Transaction tx(ctx.db);
        store(ctx, category, id, row, true);
        audit(ctx, AuditEntry(req.user->id, "create_service_tier", "content")
                       .with({{"category", category},
                              {"tier", id},
                              {"name", row.name},
                              {"cost_zc", row.cost_zc}})
                       .from_ip(req.remote_ip));
        tx.commit();
    }
    announce(ctx);
    reply(HttpResponse::ok({{"success", true}, {"tier", tier_json(ctx, category, id)}}));
}

void change(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    const std::string category = req.params.at("category");
    const std::string id = req.params.at("id");
    if (!catalogue::editable(category))
        return reply(HttpResponse::error(404, "Unknown service category."));
    // An id that breaks the pattern cannot have been created here, so it gets the same 404 as an
    // unknown one, without a query.
    auto row = catalogue::valid_tier_id(id) ? load(ctx, category, id) : std::nullopt;
    if (!row) return reply(HttpResponse::error(404, "No such plan."));
    const auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "The plan must be a JSON object."));
    // The path decides which plan is meant. A body may repeat category and id, as when a client
    // sends a whole plan back, but only with the same values.
    if ((body->contains("category") && string_field(*body, "category") != category) ||
        (body->contains("id") && string_field(*body, "id") != id))
        return reply(HttpResponse::error(400, "A plan's category and id cannot change."));
    auto checked = catalogue::read_tier_fields(*body, category, false);
    if (!checked.error.empty()) return reply(HttpResponse::error(400, checked.error));
    // Must be read before apply, which changes the row in place; the audit action below compares
    // the two states.
    const bool was_active = row->active;
    const json changed = apply(*row, checked.fields);
    // Sending back what is already stored writes nothing, adds no audit entry and wakes no window.
    if (changed.empty())
        return reply(HttpResponse::ok(
            {{"success", true}, {"unchanged", true}, {"tier", tier_json(ctx, category, id)}}));
    // Retiring keeps the row: plans already bought still name their tier and colour.
    const char* action = was_active && !row->active   ? "retire_service_tier"
                         : !was_active && row->active ? "restore_service_tier"
                                                      : "update_service_tier";
    {
        Database::Transaction tx(ctx.db);
        store(ctx, category, id, *row, false);
        audit(ctx, AuditEntry(req.user->id, action, "content")
                       .with({{"category", category}, {"tier", id}, {"changes", changed}})
                       .from_ip(req.remote_ip));
        tx.commit();
    }
    announce(ctx);
    reply(HttpResponse::ok({{"success", true}, {"tier", tier_json(ctx, category, id)}}));
}

}  // namespace

void register_catalogue_admin(FeatureRegistry& r, ServerContext& ctx) {
    // Wraps a handler in the "manage_services" check. The route keeps its own copy of fn, but just
    // a reference to ctx, so the context must outlive the registry's routes.
    auto guarded = [&ctx](void (*fn)(ServerContext&, const HttpRequest&, Reply)) {
        return requiring(ctx, "manage_services", [&ctx, fn](const HttpRequest& req, Reply reply) {
            fn(ctx, req, std::move(reply));
        });
    };
    r.add_route("GET", "/api/admin/services", guarded(list));
    r.add_route("POST", "/api/admin/services", guarded(create));
    r.add_route("PUT", "/api/admin/services/:category/:id", guarded(change));
}

}  // namespace zc
