/*
 * Splits a multipart/form-data body into text fields and temporary files while it arrives in
 * chunks of any size. feed() appends to buf_ and runs a state machine that consumes what is
 * complete and returns true when it needs more bytes. start_part() reads a part's headers and
 * decides between field and file, write_body() stores the data and end_part() files the result.
 * Failure is final, and the destructor deletes the temporary files that take_files() has not
 * handed over.
 */
#include "net/multipart.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "common/hex.h"

namespace zc {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 must come
    // in as unsigned char.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// The next piece of `text` from `pos` up to `sep` (or the end); moves `pos` past the separator.
std::string_view next_piece(std::string_view text, std::size_t& pos, std::string_view sep) {
    const auto at = text.find(sep, pos);
    const auto end = at == std::string_view::npos ? text.size() : at;
    std::string_view piece = text.substr(pos, end - pos);
    // Without a separator pos lands at the end of the text, which stops the callers' loops.
    pos = at == std::string_view::npos ? text.size() : at + sep.size();
    return piece;
}

// The value of `key="..."` (or key=token) inside a header value such as Content-Disposition.
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::string_view item = next_piece(value, pos, ";");
        auto eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the header's side is lowered, so key must be passed in lower case.
        if (lower(trim(item.substr(0, eq))) != key) continue;
        std::string v = trim(item.substr(eq + 1));
        // A lone quote is both front and back; the size test leaves it as it is.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    if (lower(trim(content_type.substr(0, content_type.find(';')))) != "multipart/form-data")
        return std::nullopt;
    auto b = header_param(content_type, "boundary");
    if (!b || b->empty() || b->size() > 70) return std::nullopt;
    return b;
}

MultipartParser::MultipartParser(std::string boundary, std::filesystem::path temp_dir)
    : delimiter_("\r\n--" + boundary), temp_dir_(std::move(temp_dir)) {
    // The first boundary has no line break before it; pretend it had one.
    buf_ = "\r\n";
}

MultipartParser::~MultipartParser() {
    out_.close();
    std::error_code ec;
    // in_file_ is still set for a part that was cut off or failed midway, whose file has not
    // reached files_ yet.
    if (in_file_) std::filesystem::remove(file_.temp_path, ec);
    for (const auto& f : files_) std::filesystem::remove(f.temp_path, ec);
}

std::vector<UploadedFile> MultipartParser::take_files() {
    auto out = std::move(files_);
    // The destructor deletes whatever files_ lists, so it must be empty once the caller owns the
    // files.
    files_.clear();
    return out;
}

bool MultipartParser::fail(std::string message) {
    state_ = State::failed;
    error_ = std::move(message);
    return false;
}

bool MultipartParser::start_part(std::string_view headers) {
    // The 32nd part is still taken and the 33rd fails, which bounds the fields and files one body
    // can create.
    if (++parts_ > max_parts) return fail("Too many parts.");
    std::string disposition, type;
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::string_view line = next_piece(headers, pos, "\r\n");
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        if (name == "content-disposition")
            disposition = trim(line.substr(colon + 1));
        else if (name == "content-type")
            type = trim(line.substr(colon + 1));
    }
    auto name = header_param(disposition, "name");
    if (!name || name->empty()) return fail("A part has no name.");
    field_name_ = *name;
    field_value_.clear();
    auto filename = header_param(disposition, "filename");
    // The presence of a filename alone makes a part a file, even when its value is empty.
    in_file_ = filename.has_value();
    if (!in_file_) return true;
    file_ = UploadedFile{};
    file_.field = *name;
    file_.original_name = *filename;
    file_.content_type = type.empty() ? "application/octet-stream" : type;
    // The name is random rather than the client's, so original_name has no say in the path and
    // equal names do not collide.
    file_.temp_path = temp_dir_ / ("upload-" + random_hex(12) + ".part");
    out_.open(file_.temp_path, std::ios::binary | std::ios::trunc);
    if (!out_) {
        in_file_ = false;
        return fail("Cannot store the upload.");
    }
    return true;
}

bool MultipartParser::write_body(std::string_view data) {
    if (data.empty()) return true;
    if (in_file_) {
        out_.write(data.data(), static_cast<std::streamsize>(data.size()));
        file_.size += data.size();
        if (!out_) return fail("Cannot store the upload.");
        return true;
    }
    // The sum over all chunks counts: a field of exactly 65536 bytes passes and one byte more
    // fails. File parts have no size limit here.
    if (field_value_.size() + data.size() > max_field_bytes)
        return fail("A form field is too long.");
    field_value_.append(data);
    return true;
}

bool MultipartParser::end_part() {
    if (in_file_) {
        out_.close();
        // close() flushes the last bytes, so a full disk may show only now; in_file_ then stays
        // set and the destructor removes the file.
        if (!out_) return fail("Cannot store the upload.");
        files_.push_back(std::move(file_));
        in_file_ = false;
    } else {
        // A repeated field name keeps the last value, whereas files_ keeps every file.
        fields_[field_name_] = std::move(field_value_);
    }
    return true;
}

bool MultipartParser::feed(std::string_view chunk) {
    if (state_ == State::failed) return false;
    if (state_ == State::done) return true;  // the epilogue is ignored
    buf_.append(chunk);
    for (;;) {
        switch (state_) {
            case State::boundary_line: {
                // Skip the preamble up to the first delimiter.
                auto at = buf_.find(delimiter_);
                if (at == std::string::npos) {
                    // buf_ holds the whole preamble until a delimiter turns up, so its size is
                    // capped.
                    if (buf_.size() > max_header_bytes) return fail("Missing multipart boundary.");
                    return true;
                }
                buf_.erase(0, at + delimiter_.size());
                state_ = State::after_boundary;
                break;
            }
            case State::after_boundary: {
                // Two bytes are needed to tell the closing "--" from a line break.
                if (buf_.size() < 2) return true;
                if (buf_.compare(0, 2, "--") == 0) {
                    state_ = State::done;
                    buf_.clear();
                    return true;
                }
                // Transport padding before the line break is allowed.
                auto eol = buf_.find("\r\n");
                if (eol == std::string::npos) {
                    if (buf_.size() > 256) return fail("Malformed multipart boundary.");
                    return true;
                }
                buf_.erase(0, eol + 2);
                state_ = State::headers;
                break;
            }
            case State::headers: {
                // A part without headers starts with the blank line at once.
                if (buf_.size() >= 2 && buf_.compare(0, 2, "\r\n") == 0)
                    return fail("A part has no name.");
                auto end = buf_.find("\r\n\r\n");
                if (end == std::string::npos) {
                    if (buf_.size() > max_header_bytes) return fail("Part headers are too long.");
                    return true;
                }
                if (!start_part(std::string_view(buf_).substr(0, end))) return false;
                // start_part() was given a view into buf_, so the erase must wait until it has
                // returned.
                buf_.erase(0, end + 4);
                state_ = State::body;
                break;
            }
            case State::body: {
                auto at = buf_.find(delimiter_);
                if (at == std::string::npos) {
                    // Keep a tail that could be the start of the delimiter.
                    const std::size_t keep = std::min(buf_.size(), delimiter_.size() - 1);
                    // With boundary "abc" the delimiter has 7 bytes, so 6 are kept: of 20 buffered
                    // bytes 14 are written, and a delimiter split between two chunks is still
                    // found whole.
                    if (!write_body(std::string_view(buf_).substr(0, buf_.size() - keep)))
                        return false;
                    buf_.erase(0, buf_.size() - keep);
                    return true;
                }
                if (!write_body(std::string_view(buf_).substr(0, at))) return false;
                if (!end_part()) return false;
                buf_.erase(0, at + delimiter_.size());
                state_ = State::after_boundary;
                break;
            }
            case State::done:
            case State::failed:
                return state_ == State::done;
        }
    }
}

}  // namespace zc
