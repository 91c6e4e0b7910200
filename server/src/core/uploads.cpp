/*
 * Decides whether an upload may start and what kind of picture a file holds. Admission looks at
 * disk space first and then at the user's daily quota, charging the declared size before the body
 * arrives; the returned hold is what release_upload needs to undo that charge. Database errors on
 * both paths are caught and logged, since their callers cannot take exceptions.
 */
#include "core/uploads.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>

#include "common/log.h"
#include "core/context.h"

namespace zc {

std::string sniff_image(std::string_view h) {
    if (h.size() >= 8 && h.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (h.size() >= 3 && h.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
    if (h.size() >= 6 && (h.substr(0, 6) == "GIF87a" || h.substr(0, 6) == "GIF89a")) return "gif";
    // Bytes 4 to 7 hold the RIFF chunk size, which differs from file to file, so they are skipped.
    if (h.size() >= 12 && h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WEBP") return "webp";
    return "";
}

std::string read_head(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A shorter file gives fewer bytes and one that cannot be opened gives "", which sniff_image
    // answers with "".
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

std::uint64_t upload_limit_bytes(const std::string& setting) {
    char* end = nullptr;
    const double mb = std::strtod(setting.c_str(), &end);
    // "0.5" gives 524288 bytes, while "10MB" falls back to 25 MB because of the trailing text.
    // Written as !(mb > 0), the test also catches NaN, which mb <= 0 would let through.
    if (setting.empty() || *end != '\0' || !(mb > 0) || mb > 4096) return 25ULL * 1024 * 1024;
    return static_cast<std::uint64_t>(mb * 1024 * 1024);
}

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
    struct statvfs st {};
    std::error_code ec;
    auto dir = std::filesystem::absolute(path, ec);
    // The database path names a file that may not exist yet; its folder does.
    while (!dir.empty() && !std::filesystem::exists(dir, ec) && dir != dir.root_path())
        dir = dir.parent_path();
    if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts in units of f_frsize; widening first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

namespace {

UploadAdmission admit(ServerContext& ctx, const AuthUser& user, std::uint64_t bytes) {
    constexpr std::uint64_t mb = 1024 * 1024;
    const auto reserve =
        static_cast<std::uint64_t>(ctx.settings.get_int("min_free_disk_mb", 256, 0, 1'000'000)) *
        mb;
    // Both paths are checked, as they may lie on different file systems, and administrators are
    // not exempt. With a 256 MB reserve, a 10 MB upload needs 266 MB free. When the free space is
    // unknown, that path does not refuse.
    for (const auto& where : {ctx.config.uploads_dir, ctx.config.db_path}) {
        const auto free = free_disk_bytes(where);
        if (free && *free < reserve + bytes) {
            log_error("upload refused: low disk", {{"free", *free}, {"path", where.string()}});
            return {HttpResponse::error(507,
                                        "The server is low on disk space. Please try again later."),
                    std::nullopt};
        }
    }
    // Neither refusal nor hold: admitted, with nothing to give back.
    if (user.is_admin || user.id == 0) return {};
    const auto quota = static_cast<std::uint64_t>(
                           ctx.settings.get_int("upload_quota_mb_per_day", 500, 0, 1'000'000)) *
                       mb;
    // Whole days since the Unix epoch, so the quota starts afresh at midnight UTC: 1700000000000
    // ms is day 19675.
    const std::int64_t day = ctx.clock.now_ms() / 86'400'000;
    const auto used = static_cast<std::uint64_t>(
        ctx.db
            .query_int("SELECT bytes FROM upload_usage WHERE user_id = ? AND day = ?", user.id, day)
            .value_or(0));
    // Reaching the quota exactly is allowed: with 480 of 500 MB used, 20 MB passes. A quota of 0
    // refuses any upload that is not empty.
    if (used + bytes > quota)
        return {
            HttpResponse::error(429, "You have reached today's upload limit. Try again tomorrow."),
            std::nullopt};
    ctx.db.exec(
        "INSERT INTO upload_usage(user_id, day, bytes) VALUES(?, ?, ?) "
        "ON CONFLICT(user_id, day) DO UPDATE SET bytes = bytes + excluded.bytes",
        user.id, day, static_cast<std::int64_t>(bytes));
    // Yesterday's counts are no longer read.
    ctx.db.exec("DELETE FROM upload_usage WHERE day < ?", day - 1);
    // The hold remembers the day it was charged to, so a release after midnight lowers that day's
    // row and not the new one.
    return {std::nullopt, UploadHold{user.id, day, bytes}};
}

}  // namespace

UploadAdmission admit_upload(ServerContext& ctx, const AuthUser& user, std::uint64_t bytes) {
    // Called from the connection's read, where nothing may throw: a full disk answers here.
    try {
        return admit(ctx, user, bytes);
    } catch (const std::exception& e) {
        log_error("upload admission failed", {{"error", e.what()}});
        return {HttpResponse::error(500, "Server error"), std::nullopt};
    }
}

// Call it at most once for a hold, since a second call would take the bytes off other uploads of
// that day; MAX only stops the count at zero. If the row is gone, nothing changes.
void release_upload(ServerContext& ctx, const UploadHold& hold) {
    // Called while the connection answers, where nothing may throw.
    try {
        ctx.db.exec(
            "UPDATE upload_usage SET bytes = MAX(0, bytes - ?) WHERE user_id = ? AND day = ?",
            static_cast<std::int64_t>(hold.bytes), hold.user_id, hold.day);
    } catch (const std::exception& e) {
        log_error("upload quota not given back", {{"error", e.what()}});
    }
}

}  // namespace zc
