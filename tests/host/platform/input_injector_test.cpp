// Input injection against a real X server (Xvfb), read back from the server itself.
#include "platform/input_injector.h"

#include <gtest/gtest.h>

#include <cstdlib>

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on
// Xlib defines Status as a macro; ours is the result type.
#undef Status

using namespace zc::platform;
using nlohmann::json;

// The object form goes by member names, so unknown members such as "extra" are ignored and an
// explicit null counts as absent. The array form goes by position and needs six elements, with
// null for whatever the event does not carry.
TEST(InputInjection, ParsesBothForms) {
    auto obj =
        parse_remote_input_event(json::parse(R"({"kind":"move","x":100,"y":200,"extra":1})"));
    auto arr = parse_remote_input_event(json::parse(R"(["move",100,200,null,null,null])"));
    ASSERT_TRUE(obj.ok() && arr.ok());
    EXPECT_EQ(obj->x, arr->x);
    EXPECT_EQ(obj->y, std::optional<std::int32_t>(200));
    EXPECT_FALSE(arr->key.has_value());
    auto wheel =
        parse_remote_input_event(json::parse(R"({"kind":"wheel","deltaY":2.5,"key":null})"));
    EXPECT_EQ(wheel->delta_y, std::optional<double>(2.5));

    // Each entry breaks one rule: an array of five elements, no kind, a kind that is no string, a
    // fractional coordinate, a coordinate one above INT32_MAX, a numeric key, a delta given as a
    // string, and two values that are neither object nor array.
    const char* refused[] = {R"(["move",1,2,null,null])",
                             R"({"x":1})",
                             R"({"kind":3})",
                             R"({"kind":"move","x":1.5,"y":2})",
                             R"({"kind":"move","x":2147483648,"y":0})",
                             R"({"kind":"keydown","key":5})",
                             R"({"kind":"wheel","deltaY":"1"})",
                             R"("move")",
                             R"(null)"};
    for (const char* r : refused) EXPECT_FALSE(parse_remote_input_event(json::parse(r)).ok()) << r;
    // INT32_MIN itself is still accepted, so the refusal of 2147483648 above marks the exact edge
    // of the range.
    EXPECT_TRUE(
        parse_remote_input_event(json::parse(R"({"kind":"move","x":-2147483648,"y":0})")).ok());
}

TEST(InputInjection, WheelSteps) {
    // The finite cases follow delta / 4 rounded to nearest, halves away from zero: 1 gives 0.25
    // and so 0, 2 gives 0.5 and so 1, -2 gives -1, -240 gives -60. NaN becomes 0 and huge values
    // stop at the int32 limits, because converting an out-of-range double to an integer is
    // undefined in C++.
    const std::pair<double, std::int32_t> cases[] = {
        {1, 0},   {2, 1},   {100, 25},          {-240, -60},
        {-2, -1}, {NAN, 0}, {1e300, INT32_MAX}, {-1e300, INT32_MIN}};
    for (const auto& [d, s] : cases) EXPECT_EQ(wheel_steps(d), s) << d;
}

// The injector opens the display by itself, while the tests observe through their own connection,
// dpy. Pointer, button and key state is queried from the server; typed text and button presses are
// read from the event queue of a window covering the whole screen.
class InputInjectionX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT in here keeps the test body from running, but gtest still
        // calls TearDown, which therefore has to cope with members that were never set.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (tests/lib/with-x11)";
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        auto opened = InputInjector::open();
        ASSERT_TRUE(opened.ok()) << opened.error();
        injector = std::move(opened.value());
        // A window under the pointer with the keyboard focus, to read events back.
        const int s = DefaultScreen(dpy);
        // Override-redirect keeps the window manager's pointer grabs out of the way.
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        win = XCreateWindow(dpy, RootWindow(dpy, s), 0, 0, DisplayWidth(dpy, s),
                            DisplayHeight(dpy, s), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect, &attrs);
        // The events must be selected before the window is mapped. Otherwise the Expose could go
        // by unreported and the wait below would block forever.
        XSelectInput(
            dpy, win,
            KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask);
        XMapRaised(dpy, win);
        XEvent e;
        // Waiting for the Expose ensures the window is viewable, since XSetInputFocus on one that
        // is not fails with BadMatch.
        XWindowEvent(dpy, win, ExposureMask, &e);
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
        // True discards the events queued so far, so each test starts with an empty queue.
        XSync(dpy, True);
    }
    void TearDown() override {
        injector.reset();
        if (dpy) {
            if (win) XDestroyWindow(dpy, win);
            XCloseDisplay(dpy);
        }
    }
    // Takes the JSON route, so parser and injector are exercised together. The text must be a
    // valid event, as the parse result is unwrapped without a check.
    Status inject(const char* event) {
        return injector->inject(parse_remote_input_event(json::parse(event)).value());
    }
    std::pair<int, int> pointer() {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    unsigned buttons() {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        // The mask also carries modifiers such as Shift and Control, which would spoil an exact
        // comparison while keys are held.
        return mask & (Button1Mask | Button2Mask | Button3Mask);
    }
    bool key_down(KeySym sym) {
        char keys[32];
        XQueryKeymap(dpy, keys);
        const KeyCode kc = XKeysymToKeycode(dpy, sym);
        // The server reports 256 bits, one per keycode: keycode 38 is byte 4, bit 6.
        return keys[kc / 8] & (1 << (kc % 8));
    }
    // The text typed into the window by the key presses received so far.
    std::string typed() {
        // The round trip brings in the events the server has already sent, and False keeps them
        // queued. The loop then empties the queue, so a second call returns only what was typed
        // since the first.
        XSync(dpy, False);
        std::string out;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            // Xlib caches the keyboard mapping. When a keycode has just been given another
            // character, decoding the press without this refresh would yield the old one.
            if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
            if (e.type != KeyPress) continue;
            char buf[16];
            KeySym sym;
            const int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
            // The same letter can arrive as the Latin-1 keysym or in the Unicode form, 0x1000000
            // plus the code point U+00E9. Both are written as UTF-8 here to match the string
            // literals in the tests.
            if (sym == XK_eacute || sym == 0x10000e9)
                out += "é";  // Latin-1 from XLookupString
            else if (n > 0)
                out.append(buf, size_t(n));
        }
        return out;
    }
    // Empties the whole queue and keeps just the presses, in order. Key events and releases are
    // lost, so a call whose result is ignored serves to clear the queue.
    std::vector<unsigned> button_presses() {
        XSync(dpy, False);
        std::vector<unsigned> out;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == ButtonPress) out.push_back(e.xbutton.button);
        }
        return out;
    }
    Display* dpy = nullptr;
    Window win = 0;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(InputInjectionX11, MovesClampedToTheScreen) {
    const int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
    ASSERT_TRUE(inject(R"({"kind":"move","x":100,"y":200})").ok());
    EXPECT_EQ(pointer(), std::make_pair(100, 200));
    ASSERT_TRUE(inject(R"({"kind":"move","x":10})").ok());  // no y: nothing happens
    EXPECT_EQ(pointer(), std::make_pair(100, 200));
    // The extremes of int32 land on the last column, w - 1, and the first row, 0.
    ASSERT_TRUE(inject(R"({"kind":"move","x":2147483647,"y":-2147483648})").ok());
    EXPECT_EQ(pointer(), std::make_pair(w - 1, 0));
    ASSERT_TRUE(inject(R"({"kind":"move","x":0,"y":0})").ok());
    EXPECT_EQ(pointer(), std::make_pair(0, 0));
    ASSERT_TRUE(inject(R"({"kind":"click","x":5,"y":5})").ok());  // unknown kinds do nothing
    EXPECT_EQ(pointer(), std::make_pair(0, 0));
    (void)h;
}

TEST_F(InputInjectionX11, ButtonsStayDownAcrossCallsUntilReleased) {
    ASSERT_TRUE(inject(R"({"kind":"down","x":50,"y":60})").ok());
    EXPECT_EQ(pointer(), std::make_pair(50, 60));
    EXPECT_EQ(buttons(), unsigned(Button1Mask));
    ASSERT_TRUE(inject(R"({"kind":"move","x":80,"y":90})").ok());  // a drag
    EXPECT_EQ(buttons(), unsigned(Button1Mask));
    // With neither button nor position, the event releases the left button where the pointer
    // already is.
    ASSERT_TRUE(inject(R"({"kind":"up"})").ok());
    EXPECT_EQ(buttons(), 0u);

    ASSERT_TRUE(inject(R"({"kind":"down","button":"right"})").ok());
    ASSERT_TRUE(inject(R"({"kind":"down","button":"middle"})").ok());
    EXPECT_EQ(buttons(), unsigned(Button2Mask | Button3Mask));
    injector->release_all();
    EXPECT_EQ(buttons(), 0u);
    // X numbers the buttons 1 left, 2 middle, 3 right, so right before middle reads 3, 2. Neither
    // the drag nor release_all() adds a press.
    EXPECT_EQ(button_presses(), (std::vector<unsigned>{1, 3, 2}));
}

TEST_F(InputInjectionX11, WheelClicks) {
    ASSERT_TRUE(inject(R"({"kind":"move","x":10,"y":10})").ok());
    button_presses();
    ASSERT_TRUE(inject(R"({"kind":"wheel","deltaY":8})").ok());   // 2 steps towards the user
    ASSERT_TRUE(inject(R"({"kind":"wheel","deltaY":1})").ok());   // rounds to 0: nothing
    ASSERT_TRUE(inject(R"({"kind":"wheel","deltaY":-4})").ok());  // 1 step away
    // X reports wheel clicks as button presses, 5 towards the user and 4 away: 8 / 4 gives two 5s,
    // and -4 / 4 gives one 4.
    EXPECT_EQ(button_presses(), (std::vector<unsigned>{5, 5, 4}));
    // 1e12 / 4 would be 2.5e11 steps, yet the number of presses ends at max_wheel_clicks.
    ASSERT_TRUE(inject(R"({"kind":"wheel","deltaY":1e12})").ok());  // capped, no overflow
    EXPECT_EQ(button_presses().size(), size_t(max_wheel_clicks));
}

TEST_F(InputInjectionX11, CharactersUseShiftWhenTheyNeedIt) {
    for (const char* k : {"h", "I", "!", " ", "1"}) {
        ASSERT_TRUE(injector->inject({.kind = "keydown", .key = k}).ok());
        ASSERT_TRUE(injector->inject({.kind = "keyup", .key = k}).ok());
    }
    EXPECT_EQ(typed(), "hI! 1");
    // The Shift pressed for "I" and "!" must not outlast those characters, or the next ones would
    // come out shifted.
    EXPECT_FALSE(key_down(XK_Shift_L));
    ASSERT_TRUE(injector->inject({.kind = "keydown", .key = "F5"}).ok());  // not ours to type
    ASSERT_TRUE(injector->inject({.kind = "keydown", .key = "Enter"}).ok());
    ASSERT_TRUE(injector->inject({.kind = "keyup", .key = "Enter"}).ok());
    EXPECT_EQ(typed(), "\r");
}

TEST_F(InputInjectionX11, KeysHeldAcrossCallsForShortcuts) {
    ASSERT_TRUE(inject(R"({"kind":"keydown","key":"Control"})").ok());
    EXPECT_TRUE(key_down(XK_Control_L));
    ASSERT_TRUE(inject(R"({"kind":"keydown","key":"A"})").ok());
    EXPECT_TRUE(key_down(XK_Shift_L));  // "A" needs Shift, held with it
    EXPECT_TRUE(key_down(XK_a));
    // Releasing "A" also lifts the Shift that came with it, but not Control, which had a keydown
    // of its own.
    ASSERT_TRUE(inject(R"({"kind":"keyup","key":"A"})").ok());
    EXPECT_FALSE(key_down(XK_a));
    EXPECT_FALSE(key_down(XK_Shift_L));
    EXPECT_TRUE(key_down(XK_Control_L));

    ASSERT_TRUE(inject(R"({"kind":"keydown","key":"Shift"})").ok());
    ASSERT_TRUE(inject(R"({"kind":"keydown","key":"x"})").ok());
    EXPECT_TRUE(injector->holds_anything());
    injector->release_all();  // injection stops: everything goes up
    for (KeySym s : {XK_Control_L, XK_Shift_L, XK_x}) EXPECT_FALSE(key_down(s)) << s;
    EXPECT_FALSE(injector->holds_anything());
}

TEST_F(InputInjectionX11, CharactersMissingFromTheLayout) {
    // No keyup follows, so the key and its borrowed keycode stay in use until release_all(). The
    // second round shows that the character can be mapped afresh afterwards.
    ASSERT_TRUE(inject(R"({"kind":"keydown","key":"é"})").ok());
    EXPECT_EQ(typed(), "é");
    injector->release_all();  // gives the borrowed keycode back
    ASSERT_TRUE(inject(R"({"kind":"keydown","key":"é"})").ok());
    EXPECT_EQ(typed(), "é");
}
