#pragma once

// What the upload routes of several features share: the picture check and the size limit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/auth_user.h"
#include "core/http_types.h"

namespace zc {

struct ServerContext;

// The picture type of the first bytes of a file ("png", "jpg", "gif", "webp"), or "".
std::string sniff_image(std::string_view head);

// The first bytes of a file, enough for `sniff_image`.
std::string read_head(const std::filesystem::path& file);

// The upload limit in bytes: the server setting max_upload_mb, 25 when absent or not a number.
std::uint64_t upload_limit_bytes(const std::string& setting);

// Bytes free for an unprivileged writer on the file system of `path`, or nothing when unknown.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// Today's upload bytes held for one upload from its admission until its answer.
struct UploadHold {
    std::int64_t user_id = 0;
    std::int64_t day = 0;
    std::uint64_t bytes = 0;
};

struct UploadAdmission {
    std::optional<HttpResponse> refusal;
    std::optional<UploadHold> hold;  // none for users without a quota
};

// Asked before an upload's body is stored. Refuses it when the disk of the uploads or of the
// database would keep less than the setting min_free_disk_mb (256 by default) free, so that the
// database never runs out of room for an upload; or when the user's uploads of today (UTC) would
// pass upload_quota_mb_per_day (500 by default; administrators, and routes open to anyone, have
// none). An admitted upload holds its declared size against the quota at once, so that uploads
// sent together meet the quota; the hold is given back with `release_upload` unless the upload
// is accepted.
UploadAdmission admit_upload(ServerContext& ctx, const AuthUser& user, std::uint64_t bytes);
void release_upload(ServerContext& ctx, const UploadHold& hold);

}  // namespace zc
