// The staff's side of the mic gift catalogue: adding, changing and deleting gifts. Gift lines
// already in the chat and the gift log keep their own copy of what they show, so that deleting
// a gift never leaves them unreadable.
#include <filesystem>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/log.h"
#include "core/audit.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/uploads.h"
#include "features/wallet/gift_rules.h"
#include "features/wallet/gifts.h"

namespace zc {
namespace {

namespace rules = gift_rules;

// Room in the body limit for the text fields and part boundaries sent around the icon. Added to
// the 2 MB icon it makes 2097152 + 65536 = 2162688 bytes, so a picture of exactly the allowed size
// is not cut off by the route.
constexpr std::uint64_t multipart_overhead = 64 * 1024;

// The event carries no data and merely signals a change, so it is sent after the database write it
// announces.
void tell(ServerContext& ctx) { ctx.hub.emit_to_all("gifts-updated", nullptr); }

HttpResponse bad(const std::string& text) { return HttpResponse::error(400, text); }

// Null means the field was not sent, which differs from sent but empty: update leaves a missing
// field's column alone. The pointer refers into the request and must not outlive it.
const std::string* field(const HttpRequest& req, const char* name) {
    auto it = req.fields.find(name);
    return it == req.fields.end() ? nullptr : &it->second;
}

// Only the files this server named are ever removed, by that stored name.
bool is_stored_icon(const std::string& url) {
    // rfind at position 0 is a prefix test. The character check starts at 9, just past
    // "/uploads/", and its set has no slash, so "/uploads/gift-0a1b.png" passes while
    // "/uploads/gift-a/b.png" does not.
    return url.rfind("/uploads/gift-", 0) == 0 &&
           url.find_first_not_of("0123456789abcdefgijnprtw.-", 9) == std::string::npos &&
           url.find("..") == std::string::npos;
}

// An empty address, as a gift without a picture has, fails the name test and nothing happens. The
// error code keeps a file that is already gone from throwing after the row has been changed.
void remove_icon(ServerContext& ctx, const std::string& url) {
    if (!is_stored_icon(url)) return;
    std::error_code ec;
    std::filesystem::remove(ctx.config.uploads_dir / url.substr(9), ec);
}

// The "icon" part, judged by its bytes and stored under a name the server makes: its address,
// or the refusal. Nothing without an icon part.
struct IconUpload {
    // At most one of the two is set. Both stay empty when the request has no files.
    std::optional<std::string> url;
    std::optional<HttpResponse> refusal;
};

// A successful call has already moved the file into the uploads folder, so callers run it after
// their own checks of the text fields.
IconUpload take_icon(ServerContext& ctx, const HttpRequest& req) {
    const UploadedFile* icon = nullptr;
    for (const auto& f : req.files) {
        // Refuses a second icon as well as a file sent under another field name, rather than
        // ignoring it.
        if (f.field != "icon" || icon) return {std::nullopt, bad("Send one icon file.")};
        icon = &f;
    }
    if (!icon) return {};
    // The route's limit covers the whole body with its overhead, so a picture slightly over 2 MB
    // can still get this far.
    if (icon->size > rules::max_icon_bytes)
        return {std::nullopt, HttpResponse::error(413, "Icon image is larger than 2 MB")};
    // The type found in the bytes also becomes the file extension below; the name the client gave
    // the file plays no part.
    const std::string type = sniff_image(read_head(icon->temp_path));
    if (type.empty())
        return {std::nullopt, bad("The icon must be a JPEG, PNG, GIF or WebP picture.")};
    // This pattern has to keep matching is_stored_icon, or remove_icon would silently leave
    // replaced pictures on disk.
    const std::string stored = "gift-" + random_hex(16) + "." + type;
    std::error_code ec;
    // A rename does not copy between file systems, so the temporary folder and the uploads folder
    // need to share one; otherwise this ends in the 500 reply.
    std::filesystem::rename(icon->temp_path, ctx.config.uploads_dir / stored, ec);
    if (ec) {
        log_error("gift icon not stored", {{"error", ec.message()}});
        return {std::nullopt, HttpResponse::error(500, "Upload failed")};
    }
    return {"/uploads/" + stored, std::nullopt};
}

// Every text field of a request must be one the route knows.
std::optional<HttpResponse> unknown_field(const HttpRequest& req,
                                          const std::vector<std::string>& known) {
    // Refusing an unknown name keeps a misspelt setting from being answered as a success that
    // changed nothing.
    for (const auto& [name, value] : req.fields) {
        bool ok = false;
        for (const auto& k : known) ok = ok || k == name;
        if (!ok) return bad("Unknown field: " + name.substr(0, 40) + ".");
    }
    return std::nullopt;
}

// The limits are written out in these texts, so they have to be changed together with the
// constants in gift_rules.h.
const char* const cost_refusal = "Cost must be between 1 and 100000 ZC";
const char* const emoji_refusal = "An emoji has at most 16 characters.";
const char* const art_refusal = "Provide an emoji or upload an icon image";

void create(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    if (auto r = unknown_field(req, {"name", "cost", "emoji"})) return reply(*r);
    const auto* raw_name = field(req, "name");
    // A missing name is checked as an empty one. Both are refused, but a name of spaces gets the
    // length message because its raw text is not empty.
    const auto name = rules::name(raw_name ? *raw_name : "");
    if (!name)
        return reply(bad(raw_name && !raw_name->empty() ? "A name has 1 to 40 characters."
                                                        : "Enter a name"));
    const auto* raw_cost = field(req, "cost");
    const auto cost = rules::whole_in(raw_cost ? *raw_cost : "", rules::min_cost, rules::max_cost);
    if (!cost) return reply(bad(cost_refusal));
    const auto* raw_emoji = field(req, "emoji");
    // A missing emoji gives an empty string, not a refusal; whether the gift has anything to show
    // is decided by the next check together with the files.
    const auto emoji = rules::emoji(raw_emoji ? *raw_emoji : "");
    if (!emoji) return reply(bad(emoji_refusal));
    if (emoji->empty() && req.files.empty()) return reply(bad(art_refusal));
    auto icon = take_icon(ctx, req);
    if (icon.refusal) return reply(*icon.refusal);

    const std::string stem = rules::id_stem(*name);
    std::string id = stem;
    // Tries the plain stem, then "-2", "-3" and so on until an id is free. A new gift called
    // "Rose" finds the built-in "rose" and becomes "rose-2". The suffix comes on top of the stem's
    // 32 characters.
    for (int n = 2; ctx.db.query_int("SELECT 1 FROM mic_gifts WHERE id = ?", id); ++n)
        id = stem + "-" + std::to_string(n);
    // Places the new gift behind existing ones of equal cost. The built-in gifts take 0 to 24, so
    // the first added gift gets 25; an empty table gives 1.
    const auto sort =
        ctx.db.query_int("SELECT COALESCE(MAX(sort), 0) + 1 FROM mic_gifts").value_or(1);
    // The effect columns are left to their table defaults: animation and confetti on, size 100,
    // duration 5. Without a picture icon_url is stored as NULL.
    ctx.db.exec(
        "INSERT INTO mic_gifts(id, name, emoji, icon_url, cost, enabled, is_system, sort)"
        " VALUES(?, ?, ?, ?, ?, 1, 0, ?)",
        id, *name, *emoji, icon.url, *cost, sort);
    audit(ctx, AuditEntry(req.user->id, "create_gift", "content")
                   .with({{"id", id}, {"name", *name}, {"cost", *cost}})
                   .from_ip(req.remote_ip));
    tell(ctx);
    reply(HttpResponse::ok({{"success", true}, {"id", id}}));
}

struct StoredGift {
    std::string id, name, emoji, icon_url;
    bool is_system = false;
};

// Sends the 404 itself when it returns nothing, so the caller must return without replying again.
std::optional<StoredGift> named_gift(ServerContext& ctx, const HttpRequest& req,
                                     const Reply& reply) {
    auto it = req.params.find("id");
    if (it != req.params.end()) {
        auto st = ctx.db.prepare(
            "SELECT id, name, emoji, COALESCE(icon_url, ''), is_system FROM mic_gifts WHERE id = "
            "?");
        st.bind(1, it->second);
        if (st.step())
            return StoredGift{st.get_text(0), st.get_text(1), st.get_text(2), st.get_text(3),
                              st.get_int(4) != 0};
    }
    reply(HttpResponse::error(404, "Gift not found."));
    return std::nullopt;
}

// The fields a change may carry, each with its column and its check. Columns come from here
// only, never from the request.
struct Setting {
    const char* field;
    const char* column;
    int lo, hi;  // whole numbers
    bool is_flag;
    const char* refusal;
};
// One table drives three steps of update: the accepted field names, the value checks and the
// column writes. A new row therefore needs an existing column. Flags ignore lo and hi.
constexpr Setting settings[] = {
    {"enabled", "enabled", 0, 0, true, "enabled must be true or false."},
    {"cost", "cost", rules::min_cost, rules::max_cost, false, cost_refusal},
    {"fx_animate", "fx_animate", 0, 0, true, "fx_animate must be true or false."},
    {"fx_confetti", "fx_confetti", 0, 0, true, "fx_confetti must be true or false."},
    {"fx_size", "fx_size", rules::min_fx_size, rules::max_fx_size, false,
     "Size must be between 25 and 300 %."},
    {"fx_duration", "fx_duration", rules::min_fx_duration, rules::max_fx_duration, false,
     "Duration must be between 1 and 30 s."},
};

void update(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto gift = named_gift(ctx, req, reply);
    if (!gift) return;
    std::vector<std::string> known = {"name", "emoji"};
    for (const auto& s : settings) known.push_back(s.field);
    if (auto r = unknown_field(req, known)) return reply(*r);
    if (req.fields.empty() && req.files.empty())
        return reply(bad("Send name, enabled, cost, emoji, icon or an effect setting."));

    // Every value is checked before anything changes.
    std::optional<std::string> name, emoji;
    if (const auto* raw = field(req, "name")) {
        name = rules::name(*raw);
        if (!name) return reply(bad("A name has 1 to 40 characters."));
    }
    if (const auto* raw = field(req, "emoji")) {
        emoji = rules::emoji(*raw);
        if (!emoji) return reply(bad(emoji_refusal));
    }
    // Points into the static settings table, so the pointers stay valid until the writes below.
    std::vector<std::pair<const Setting*, int>> values;
    for (const auto& s : settings) {
        const auto* raw = field(req, s.field);
        if (!raw) continue;
        std::optional<int> v;
        if (s.is_flag) {
            if (auto b = rules::flag(*raw)) v = *b ? 1 : 0;
        } else {
            v = rules::whole_in(*raw, s.lo, s.hi);
        }
        if (!v) return reply(bad(s.refusal));
        values.emplace_back(&s, *v);
    }
    const bool new_icon = !req.files.empty();
    // Clearing the emoji is allowed when a picture remains, either the stored one or one sent with
    // this request.
    if (emoji && emoji->empty() && !new_icon && gift->icon_url.empty())
        return reply(bad(art_refusal));
    auto icon = take_icon(ctx, req);
    if (icon.refusal) return reply(*icon.refusal);

    json changes = json::object();
    {
        // The separate UPDATE statements take effect together at the commit.
        Database::Transaction tx(ctx.db);
        if (name) {
            ctx.db.exec("UPDATE mic_gifts SET name = ? WHERE id = ?", *name, gift->id);
            changes["name"] = *name;
        }
        if (emoji) {
            ctx.db.exec("UPDATE mic_gifts SET emoji = ? WHERE id = ?", *emoji, gift->id);
            changes["emoji"] = *emoji;
        }
        if (icon.url) {
            ctx.db.exec("UPDATE mic_gifts SET icon_url = ? WHERE id = ?", *icon.url, gift->id);
            changes["icon"] = true;
        }
        for (const auto& [s, v] : values) {
            // SQL placeholders can stand for values but not for column names, hence the joined
            // text.
            ctx.db.exec(std::string("UPDATE mic_gifts SET ") + s->column + " = ? WHERE id = ?", v,
                        gift->id);
            changes[s->field] = s->is_flag ? json(v != 0) : json(v);
        }
        tx.commit();
    }
    // The old picture goes after the commit; removed earlier, a failed transaction would leave the
    // row pointing at a missing file.
    if (icon.url && gift->icon_url != *icon.url) remove_icon(ctx, gift->icon_url);
    audit(ctx,
          AuditEntry(req.user->id, "update_gift", "content")
              .with({{"id", gift->id}, {"name", name.value_or(gift->name)}, {"changes", changes}})
              .from_ip(req.remote_ip));
    tell(ctx);
    reply(HttpResponse::ok({{"success", true}}));
}

void remove(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto gift = named_gift(ctx, req, reply);
    if (!gift) return;
    if (gift->is_system) return reply(bad("Built-in gifts can't be deleted"));
    // The row goes before its picture, so a failed delete leaves the gift with its icon intact.
    ctx.db.exec("DELETE FROM mic_gifts WHERE id = ?", gift->id);
    remove_icon(ctx, gift->icon_url);
    audit(ctx, AuditEntry(req.user->id, "delete_gift", "content")
                   .with({{"id", gift->id}, {"name", gift->name}})
                   .from_ip(req.remote_ip));
    tell(ctx);
    reply(HttpResponse::ok({{"success", true}}));
}

// The route itself admits administrators only, so that nobody else's upload is ever stored; the
// handler asks the permission engine again.
RouteHandler staff_only(ServerContext& ctx,
                        void (*fn)(ServerContext&, const HttpRequest&, const Reply&)) {
    // The handler keeps a reference to the context, which must outlive the routes. The user is
    // tested for null first, and the wrapped functions rely on that when they read req.user for
    // the audit.
    return [&ctx, fn](const HttpRequest& req, Reply reply) {
        if (!req.user || !manages_gifts(ctx, *req.user))
            return reply(HttpResponse::error(403, "You do not have permission to do that."));
        fn(ctx, req, reply);
    };
}

}  // namespace

// Also decides who may see disabled gifts in the public list. The standing is looked up by user id
// on each call.
bool manages_gifts(ServerContext& ctx, const AuthUser& user) {
    return Permissions(ctx).standing(user.id).admin;
}

void register_gift_catalogue(FeatureRegistry& r, ServerContext& ctx) {
    const std::uint64_t limit = rules::max_icon_bytes + multipart_overhead;
    r.add_upload_route("POST", "/api/admin/gifts", staff_only(ctx, create), RouteAuth::admin,
                       limit);
    r.add_upload_route("PUT", "/api/admin/gifts/:id", staff_only(ctx, update), RouteAuth::admin,
                       limit);
    r.add_route("DELETE", "/api/admin/gifts/:id", staff_only(ctx, remove), RouteAuth::admin, 4096);
}

}  // namespace zc
