#pragma once

#include "core/config.h"
#include "core/http_types.h"

namespace zc {

// The answer to a GET or HEAD outside /api/: uploaded files, the socket.io client script,
// the server's own pages, or 404. Files are named, not read: the session streams them.
HttpResponse static_answer(const Config& config, const HttpRequest& request);

}  // namespace zc
