#pragma once
// Synthesising the remote controller's mouse and keyboard actions on the local desktop.

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "result.h"

namespace zc::platform {

struct RemoteInputEvent {
    std::string kind;
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    std::optional<std::string> button;
    std::optional<std::string> key;
    std::optional<double> delta_y;
};

// Reads the object form or the six-element array form; anything else is refused.
Result<RemoteInputEvent> parse_remote_input_event(const nlohmann::json& value);

// Wheel steps for a page's deltaY: deltaY / 4 rounded half away from zero, NaN giving 0,
// saturated to 32 bits.
std::int32_t wheel_steps(double delta_y);

// At most this many wheel clicks are sent for one event, so a huge deltaY cannot flood the
// desktop.
inline constexpr std::int32_t max_wheel_clicks = 50;

// Injects through the X server's XTest extension. One injector lives for the whole remote
// control session: keys and buttons pressed by one call stay down until their release arrives,
// so that shortcuts and drags work across calls, and release_all() lets go of everything when
// injection stops.
class InputInjector {
public:
    // Opens the display named by $DISPLAY (or `display` when given).
    static Result<std::unique_ptr<InputInjector>> open(const std::string& display = {});
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    Status inject(const RemoteInputEvent& event);
    // Releases every key and button this injector holds down.
    void release_all();
    bool holds_anything() const { return !held_keys_.empty() || !held_buttons_.empty(); }

private:
    struct Display_;
    struct HeldKey {
        unsigned keycode = 0;
        bool with_shift = false;
    };
    explicit InputInjector(std::unique_ptr<Display_> display);

    Status move(std::int32_t x, std::int32_t y);
    Status button(const std::optional<std::string>& name, bool down);
    Status wheel(double delta_y);
    Status key(const std::string& key, bool down);
    Status press_shift(bool down);
    bool shift_held_by_controller() const;

    std::unique_ptr<Display_> display_;
    std::map<std::string, HeldKey> held_keys_;
    std::set<unsigned> held_buttons_;
    int shift_users_ = 0;  // held characters that needed the Shift we pressed for them
};

}  // namespace zc::platform
