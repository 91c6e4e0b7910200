#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_types.h"

namespace zc {

// The boundary of a "multipart/form-data" content type, or nothing.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// A multipart/form-data parser fed in chunks as they arrive; file parts go straight to
// temporary files in `temp_dir`, text fields stay in memory (small ones only).
class MultipartParser {
public:
    static constexpr std::size_t max_field_bytes = 64 * 1024;
    static constexpr std::size_t max_header_bytes = 8 * 1024;
    static constexpr std::size_t max_parts = 32;

    MultipartParser(std::string boundary, std::filesystem::path temp_dir);
    ~MultipartParser();
    MultipartParser(const MultipartParser&) = delete;
    MultipartParser& operator=(const MultipartParser&) = delete;

    // Feeds the next chunk; false once the body is malformed (see error()).
    bool feed(std::string_view chunk);
    // True when the closing boundary was seen.
    bool finished() const { return state_ == State::done; }
    const std::string& error() const { return error_; }

    // Hands over the results; the temporary files then belong to the caller.
    std::map<std::string, std::string> take_fields() { return std::move(fields_); }
    std::vector<UploadedFile> take_files();

private:
    enum class State { boundary_line, after_boundary, headers, body, done, failed };
    bool fail(std::string message);
    bool start_part(std::string_view headers);
    bool write_body(std::string_view data);
    bool end_part();

    std::string delimiter_;  // "\r\n--" + boundary
    std::filesystem::path temp_dir_;
    State state_ = State::boundary_line;
    std::string buf_;
    std::string error_;
    std::size_t parts_ = 0;

    bool in_file_ = false;
    std::string field_name_;
    std::string field_value_;
    UploadedFile file_;
    std::ofstream out_;

    std::map<std::string, std::string> fields_;
    std::vector<UploadedFile> files_;
};

}  // namespace zc
