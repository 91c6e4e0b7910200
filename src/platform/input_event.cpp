/*
 * Turns the JSON of a remote input event into a typed RemoteInputEvent and scales wheel movement.
 * Object and array input are first brought into the same six slots, so one set of checks serves
 * both forms. An absent object key and an explicit null look alike from then on. The first bad
 * field ends parsing with an error naming it.
 */
#include <cmath>
#include <limits>

#include "input_injector.h"

namespace zc::platform {
namespace {

Result<std::optional<std::int32_t>> read_coordinate(const nlohmann::json& v, const char* name) {
    if (v.is_null()) return std::optional<std::int32_t>();
    if (v.is_number_integer()) {
        // Unsigned values are compared as 64-bit unsigned, since a number above the signed range
        // would turn negative if read as signed. 2147483647 fits and 2147483648 does not; 3.0 is a
        // float and is refused as well.
        const bool fits =
            v.is_number_unsigned()
                ? v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                : v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                      v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (fits) return std::optional<std::int32_t>(std::int32_t(v.get<std::int64_t>()));
    }
    return error(std::string("invalid type for `") + name + "`: expected a 32-bit integer");
}

Result<std::optional<std::string>> read_text(const nlohmann::json& v, const char* name) {
    if (v.is_null()) return std::optional<std::string>();
    if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
    return error(std::string("invalid type for `") + name + "`: expected a string");
}

}  // namespace

Result<RemoteInputEvent> parse_remote_input_event(const nlohmann::json& value) {
    // The order is also the meaning of the array form: element 0 is `kind` and element 5 is
    // `deltaY`.
    static const char* fields[] = {"kind", "x", "y", "button", "key", "deltaY"};
    // The slots start as null, so a key that is not found needs no further handling. Unknown keys
    // are ignored.
    nlohmann::json f[6];
    if (value.is_object()) {
        for (int i = 0; i < 6; ++i) {
            if (auto it = value.find(fields[i]); it != value.end()) f[i] = *it;
        }
    } else if (value.is_array()) {
        // The array needs its full length; an unused position must be given as null.
        if (value.size() != 6)
            return error("invalid length " + std::to_string(value.size()) + ", expected 6 fields");
        for (int i = 0; i < 6; ++i) f[i] = value[i];
    } else {
        return error("invalid type: expected a RemoteInputEvent object");
    }
    RemoteInputEvent e;
    // `kind` is the only required field. Its text is not compared with known kinds here.
    if (!f[0].is_string())
        return error(f[0].is_null() ? "missing field `kind`"
                                    : "invalid type for `kind`: expected a string");
    e.kind = f[0].get<std::string>();
    auto x = read_coordinate(f[1], "x");
    if (!x) return Error{x.error()};
    auto y = read_coordinate(f[2], "y");
    if (!y) return Error{y.error()};
    auto button = read_text(f[3], "button");
    if (!button) return Error{button.error()};
    auto key = read_text(f[4], "key");
    if (!key) return Error{key.error()};
    e.x = *x;
    e.y = *y;
    e.button = *button;
    e.key = *key;
    if (!f[5].is_null()) {
        if (!f[5].is_number()) return error("invalid type for `deltaY`: expected a number");
        e.delta_y = f[5].get<double>();
    }
    return e;
}

std::int32_t wheel_steps(double delta_y) {
    // NaN would fail both range tests below and reach the integer conversion, which is undefined
    // for it.
    if (std::isnan(delta_y)) return 0;
    // For example 100 gives 25, 2 gives 0.5 and so 1, -2 gives -1, and 1 gives 0.
    const double r = std::round(delta_y * 0.25);  // halves away from zero
    // The limits are tested while the value is still a double, because converting one outside the
    // 32-bit range is undefined; infinities end here too.
    if (r >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(r);
}

}  // namespace zc::platform
