#pragma once
// A value or the display text of the error that stopped it. Command bodies answer with this.

#include <optional>
#include <string>
#include <utility>

namespace zc::platform {

struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error e) : error_(std::move(e.text)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T& operator*() const& { return *value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};

// Result of a body whose success carries nothing.
struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace zc::platform
