#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/auth_user.h"
#include "common/json.h"

namespace zc {

// A file part of a multipart upload, already streamed to a temporary file.
struct UploadedFile {
    std::string field;
    std::string original_name;
    std::string content_type;
    std::filesystem::path temp_path;
    std::uint64_t size = 0;
};

struct HttpRequest {
    std::string method;  // upper case, "GET", "POST", ...
    std::string path;    // decoded path without the query
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> params;   // the route's ":name" path segments
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string remote_ip;
    std::optional<AuthUser> user;               // set by the router for routes that need a user
    std::string token;                          // the bearer token; never log it
    std::map<std::string, std::string> fields;  // multipart text fields
    std::vector<UploadedFile> files;            // multipart file parts

    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string{} : it->second;
    }
    std::string query_param(const std::string& name) const {
        auto it = query.find(name);
        return it == query.end() ? std::string{} : it->second;
    }
    // The body parsed as JSON, or a discarded value when it is not JSON.
    json json_body() const { return json::parse(body, nullptr, false); }
};

struct HttpResponse {
    unsigned status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::filesystem::path> file;  // served from disk instead of `body`

    static HttpResponse json_answer(unsigned status, const json& value) {
        HttpResponse r;
        r.status = status;
        r.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
        return r;
    }
    static HttpResponse ok(const json& value) { return json_answer(200, value); }
    static HttpResponse error(unsigned status, const std::string& message) {
        return json_answer(status, json{{"success", false}, {"error", message}});
    }
};

}  // namespace zc
