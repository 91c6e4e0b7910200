/*
 * Replays pointer, wheel and keyboard events from a remote peer on an X11 session through the
 * XTest extension. `open` connects and checks for XTest, then `inject` picks a handler by the
 * event's kind and ends with a round trip to the server. Held keys, held buttons, the count of
 * keys needing a generated Shift and the borrowed keycodes are kept between calls, because a
 * release must undo what its press did. The destructor runs `release_all`, which gives all of
 * these back before the connection closes.
 */
#include <algorithm>
#include <vector>

#include "../input_injector.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
// Xlib defines Status as a macro; ours is the result type.
#undef Status

namespace zc::platform {

struct InputInjector::Display_ {
    ::Display* dpy = nullptr;
    // Spare keycodes we mapped to characters the layout lacks, restored when injection stops.
    std::vector<std::pair<unsigned, KeySym>> remapped;
    ~Display_() {
        if (dpy) XCloseDisplay(dpy);
    }
};

namespace {

// Names are matched exactly, case included. A miss is not an error: `key` then tries the text as a
// single character. "Shift" maps to the same keysym that `press_shift` uses, so both act on one
// key.
std::optional<KeySym> named_keysym(const std::string& key) {
    static const std::pair<const char*, KeySym> table[] = {{"Backspace", XK_BackSpace},
                                                           {"Tab", XK_Tab},
                                                           {"Escape", XK_Escape},
                                                           {"Shift", XK_Shift_L},
                                                           {"Control", XK_Control_L},
                                                           {"Alt", XK_Alt_L},
                                                           {"Meta", XK_Super_L},
                                                           {"ArrowUp", XK_Up},
                                                           {"ArrowDown", XK_Down},
                                                           {"ArrowLeft", XK_Left},
                                                           {"ArrowRight", XK_Right},
                                                           {"CapsLock", XK_Caps_Lock},
                                                           {"Delete", XK_Delete},
                                                           {"PageUp", XK_Prior},
                                                           {"PageDown", XK_Next},
                                                           {"Enter", XK_Return},
                                                           {"End", XK_End},
                                                           {"Home", XK_Home},
                                                           {" ", XK_space}};
    for (const auto& [name, sym] : table) {
        if (key == name) return sym;
    }
    return std::nullopt;
}

// The one Unicode scalar value of a UTF-8 text, or nullopt when it holds more or is invalid.
std::optional<char32_t> single_code_point(const std::string& s) {
    if (s.empty()) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    size_t len;
    char32_t cp;
    if (b[0] < 0x80) {
        len = 1;
        cp = b[0];
    } else if ((b[0] & 0xE0) == 0xC0) {
        len = 2;
        cp = b[0] & 0x1F;
    } else if ((b[0] & 0xF0) == 0xE0) {
        len = 3;
        cp = b[0] & 0x0F;
    } else if ((b[0] & 0xF8) == 0xF0) {
        len = 4;
        cp = b[0] & 0x07;
    } else
        return std::nullopt;
    if (s.size() != len) return std::nullopt;
    for (size_t i = 1; i < len; ++i) {
        if ((b[i] & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives
        // 0xE9.
        cp = (cp << 6) | (b[i] & 0x3F);
    }
    // The smallest value that needs each length, so overlong forms fail: C0 80 decodes to 0, which
    // is below 0x80. Surrogate halves are not characters of their own and are refused too.
    static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return cp;
}

// Printable ASCII and Latin-1 keysyms equal their code points, so U+00E9 is 0xE9; others carry the
// Unicode flag, so U+20AC becomes 0x010020AC.
KeySym keysym_for(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return KeySym(cp);
    return KeySym(0x01000000 | cp);
}

struct KeyChoice {
    unsigned keycode = 0;
    bool shift = false;
};

// Where the current layout has the keysym: on its first level, or on the Shift level.
std::optional<KeyChoice> find_key(::Display* dpy, KeySym sym) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy, KeyCode(min), max - min + 1, &per);
    if (!map) return std::nullopt;
    std::optional<KeyChoice> found;
    // Levels form the outer loop, so a key that needs no Shift wins over a shifted one at a lower
    // keycode. The map is flat with `per` entries a key: with min 8 and per 7, the Shift level of
    // keycode 38 is entry (38 - 8) * 7 + 1 = 211. With per 1, a second level would read the next
    // key's entry.
    for (int level = 0; level < std::min(per, 2) && !found; ++level) {
        for (int kc = min; kc <= max; ++kc) {
            if (map[(kc - min) * per + level] == sym) {
                found = KeyChoice{unsigned(kc), level == 1};
                break;
            }
        }
    }
    XFree(map);
    return found;
}

}  // namespace

Result<std::unique_ptr<InputInjector>> InputInjector::open(const std::string& display) {
    auto d = std::make_unique<Display_>();
    // A null name makes Xlib fall back to the DISPLAY environment variable.
    d->dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!d->dpy) return error("could not open the X display (remote control needs an X11 session)");
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(d->dpy, &event_base, &error_base, &major, &minor))
        return error("the X server does not offer the XTest extension");
    return std::unique_ptr<InputInjector>(new InputInjector(std::move(d)));
}

InputInjector::InputInjector(std::unique_ptr<Display_> display) : display_(std::move(display)) {}

InputInjector::~InputInjector() { release_all(); }

// An unknown kind, a move without both coordinates, a wheel without a delta or a key event without
// a key does nothing and still succeeds.
Status InputInjector::inject(const RemoteInputEvent& e) {
    Status s = done();
    if (e.kind == "move") {
        if (e.x && e.y) s = move(*e.x, *e.y);
    } else if (e.kind == "down" || e.kind == "up") {
        if (e.x && e.y) s = move(*e.x, *e.y);
        // Skipped after a failed move, so the click cannot land at the old position. Without
        // coordinates it happens where the pointer is.
        if (s) s = button(e.button, e.kind == "down");
    } else if (e.kind == "wheel") {
        if (e.delta_y) s = wheel(*e.delta_y);
    } else if (e.kind == "keydown" || e.kind == "keyup") {
        if (e.key) s = key(*e.key, e.kind == "keydown");
    }
    // A round trip, so the input has happened by the time the page gets its answer.
    XSync(display_->dpy, False);
    return s;
}

Status InputInjector::move(std::int32_t x, std::int32_t y) {
    ::Display* dpy = display_->dpy;
    const int screen = DefaultScreen(dpy);
    const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    // Also guards the clamp below, whose upper bound w - 1 must not fall under 0. With a width of
    // 1920, x = 5000 becomes 1919 and x = -3 becomes 0.
    if (w <= 0 || h <= 0) return error("could not get the dimensions of the screen");
    // Clamped to the screen, so a wild coordinate from the peer lands on its edge.
    const int cx = std::clamp<std::int64_t>(x, 0, w - 1),
              cy = std::clamp<std::int64_t>(y, 0, h - 1);
    if (!XTestFakeMotionEvent(dpy, screen, cx, cy, CurrentTime))
        return error("the X server refused the pointer move");
    return done();
}

Status InputInjector::button(const std::optional<std::string>& name, bool down) {
    // A missing or unknown name counts as the left button, 1.
    const unsigned b = name == "right" ? 3 : name == "middle" ? 2 : 1;
    if (!XTestFakeButtonEvent(display_->dpy, b, down, CurrentTime))
        return error("the X server refused the button");
    if (down)
        held_buttons_.insert(b);
    else
        held_buttons_.erase(b);
    return done();
}

Status InputInjector::wheel(double delta_y) {
    const std::int32_t steps = wheel_steps(delta_y);
    if (steps == 0) return done();
    // X11 reports the wheel as buttons 4 (away from the user) and 5 (towards the user).
    const unsigned b = steps > 0 ? 5 : 4;
    // Widened to 64 bits before abs, since the lowest 32-bit value has no positive counterpart in
    // 32 bits. The cap bounds how many clicks one event can cause.
    const std::int64_t clicks =
        std::min<std::int64_t>(std::abs(std::int64_t(steps)), max_wheel_clicks);
    for (std::int64_t i = 0; i < clicks; ++i) {
        if (!XTestFakeButtonEvent(display_->dpy, b, True, CurrentTime) ||
            !XTestFakeButtonEvent(display_->dpy, b, False, CurrentTime))
            return error("the X server refused the wheel");
    }
    return done();
}

bool InputInjector::shift_held_by_controller() const { return held_keys_.count("Shift") != 0; }

Status InputInjector::press_shift(bool down) {
    const KeyCode kc = XKeysymToKeycode(display_->dpy, XK_Shift_L);
    if (kc == 0) return error("the keyboard layout has no Shift key");
    if (!XTestFakeKeyEvent(display_->dpy, kc, down, CurrentTime))
        return error("the X server refused the key");
    return done();
}

// A press files its keycode and Shift use under the key's name, and the release reads them back
// instead of asking the layout again. For an "A" on the Shift level, `shift_users_` goes from 0 to
// 1 and Shift goes down before the key; the release lifts the key, brings the count to 0 and lifts
// Shift.
Status InputInjector::key(const std::string& name, bool down) {
    ::Display* dpy = display_->dpy;
    std::optional<KeySym> sym = named_keysym(name);
    std::optional<char32_t> cp;
    if (!sym) {
        cp = single_code_point(name);
        if (!cp) return done();  // names such as "F5" are not ours to type
        if (*cp == '\t')
            sym = XK_Tab;
        else if (*cp == '\n')
            sym = XK_Return;
        else
            sym = keysym_for(*cp);
    }

    if (!down) {
        auto it = held_keys_.find(name);
        if (it == held_keys_.end()) {
            // A release for a key we do not hold is sent anyway; it is harmless.
            if (const KeyCode kc = XKeysymToKeycode(dpy, *sym))
                XTestFakeKeyEvent(dpy, kc, False, CurrentTime);
            return done();
        }
        const HeldKey held = it->second;
        held_keys_.erase(it);
        if (!XTestFakeKeyEvent(dpy, held.keycode, False, CurrentTime))
            return error("the X server refused the key");
        // Shift goes up only with the last key that needed it, and not while the controller holds
        // its own Shift, which is the same key.
        if (held.with_shift && --shift_users_ == 0 && !shift_held_by_controller())
            return press_shift(false);
        return done();
    }

    std::optional<KeyChoice> choice = find_key(dpy, *sym);
    if (!choice) {
        // The layout cannot type it: borrow a keycode without symbols for the character and
        // tap it once, as a typed character (there is nothing to hold).
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(dpy, &min, &max);
        KeySym* map = XGetKeyboardMapping(dpy, KeyCode(min), max - min + 1, &per);
        if (!map) return error("could not read the keyboard layout");
        unsigned spare = 0;
        // Searches from the highest keycode down for a key without symbols on any level. Keycodes
        // already borrowed are passed over even if they look empty, for example after the layout
        // was reloaded. 0 means none found, as X keycodes start at 8.
        for (int kc = max; kc >= min && !spare; --kc) {
            bool empty = true;
            for (int l = 0; l < per; ++l) empty = empty && map[(kc - min) * per + l] == NoSymbol;
            const bool ours = std::any_of(display_->remapped.begin(), display_->remapped.end(),
                                          [kc](const auto& r) { return r.first == unsigned(kc); });
            if (empty && !ours) spare = unsigned(kc);
        }
        XFree(map);
        if (!spare && !display_->remapped.empty()) {
            spare = display_->remapped.front().first;  // reuse the oldest borrowed keycode
            display_->remapped.erase(display_->remapped.begin());
        }
        if (!spare) return error("the keyboard layout has no free key to type this character");
        // The same symbol on both levels, so a held Shift does not change the character.
        // `find_key` then sees it on the first level next time, and the key is held and released
        // like an ordinary one until its keycode is reused.
        KeySym syms[2] = {*sym, *sym};
        XChangeKeyboardMapping(dpy, int(spare), 2, syms, 1);
        XSync(dpy, False);
        display_->remapped.emplace_back(spare, *sym);
        if (!XTestFakeKeyEvent(dpy, spare, True, CurrentTime) ||
            !XTestFakeKeyEvent(dpy, spare, False, CurrentTime))
            return error("the X server refused the key");
        return done();
    }

    const bool need_shift = choice->shift && !shift_held_by_controller();
    // Only the first user presses Shift; later ones just raise the count. A failed press takes its
    // count back, or Shift would look used with nobody to release it.
    if (need_shift && shift_users_++ == 0) {
        if (auto s = press_shift(true); !s) {
            --shift_users_;
            return s;
        }
    }
    if (!XTestFakeKeyEvent(dpy, choice->keycode, True, CurrentTime))
        return error("the X server refused the key");
    auto [it, inserted] = held_keys_.try_emplace(name, HeldKey{choice->keycode, need_shift});
    if (!inserted && need_shift) --shift_users_;  // a repeat of a held key keeps its first Shift
    return done();
}

// Clears each record as it goes, so a second run releases nothing again. Failures are ignored, so
// one refused release does not stop the rest.
void InputInjector::release_all() {
    if (!display_ || !display_->dpy) return;
    ::Display* dpy = display_->dpy;
    for (const auto& [name, held] : held_keys_)
        XTestFakeKeyEvent(dpy, held.keycode, False, CurrentTime);
    held_keys_.clear();
    if (shift_users_ > 0) {
        shift_users_ = 0;
        (void)press_shift(false);
    }
    for (unsigned b : held_buttons_) XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    held_buttons_.clear();
    XSync(dpy, False);
    for (const auto& [kc, sym] : display_->remapped) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(dpy, int(kc), 2, none, 1);
    }
    display_->remapped.clear();
    XSync(dpy, False);
}

}  // namespace zc::platform
