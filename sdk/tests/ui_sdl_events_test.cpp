// SDL events become widget events without any window: synthetic SDL_Event values in,
// vesk_ui events out.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "vesk_ui/sdl_events.hpp"

namespace {

using namespace vesk_ui;
using event::NamedKey;

// Builds a bare keyboard event with no window; `up` switches both the event type and the key
// state, so one helper covers presses and releases.
SDL_Event key_down(SDL_Keycode sym, Uint16 mod = KMOD_NONE, bool up = false) {
    SDL_Event e{};
    e.type = up ? SDL_KEYUP : SDL_KEYDOWN;
    // The top-level type and the keyboard member's own type are both set, so the event reads the
    // same through either view of the union.
    e.key.type = e.type;
    e.key.state = up ? SDL_RELEASED : SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// `e{}` zero-fills the text buffer, and copying at most its size minus one leaves the last byte
// zero, so the text is always terminated even when the input is too long.
SDL_Event text_input(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
}

// Fails the test without stopping it when there is not exactly one event, then returns a default
// Key, so later checks fail on default fields instead of throwing from `std::get`.
event::Key only_key(const std::vector<event::Event>& events) {
    EXPECT_EQ(events.size(), 1u);
    if (events.size() != 1 || !std::holds_alternative<event::Key>(events[0])) return {};
    return std::get<event::Key>(events[0]);
}

// Named keys have no character, so they compare as "<named>" and a mismatch still prints readably.
std::string character(const event::Key& k) { return k.character() ? *k.character() : std::string("<named>"); }

// Shift+D is held back by the translator until its text event arrives; the two are then merged
// into one Key carrying both the modifier and the text "D". The empty flush shows that nothing
// stays pending afterwards.
TEST(SdlEvents, CharacterKeyWaitsForItsTextAndMergesWithIt) {
    sdl::EventTranslator t;
    EXPECT_TRUE(t.feed(key_down(SDLK_d, KMOD_LSHIFT)).empty());
    const auto k = only_key(t.feed(text_input("D")));
    EXPECT_EQ(character(k), "D");
    EXPECT_EQ(k.text, "D");
    EXPECT_TRUE(k.mods.shift);
    EXPECT_TRUE(k.pressed);
    EXPECT_FALSE(k.ime_commit);
    EXPECT_TRUE(t.flush().empty());
}

// Ctrl+C produces no text event, so the held key only comes out on flush, with the lowercase
// keycode character and empty text.
TEST(SdlEvents, ShortcutWithoutTextComesOutOnFlushOrNextEvent) {
    sdl::EventTranslator t;
    EXPECT_TRUE(t.feed(key_down(SDLK_c, KMOD_LCTRL)).empty());
    const auto k = only_key(t.flush());
    EXPECT_EQ(character(k), "c");
    EXPECT_EQ(k.text, "");
    EXPECT_TRUE(k.mods.ctrl);

    // A second press releases the first one, textless, before it is held itself.
    EXPECT_TRUE(t.feed(key_down(SDLK_a)).empty());
    // Feeding `b` emits the held `a` with no text and keeps `b` pending, which is why exactly one
    // event comes out here.
    auto out = t.feed(key_down(SDLK_b));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(character(std::get<event::Key>(out[0])), "a");
    EXPECT_EQ(character(only_key(t.flush())), "b");
}

// A text event with no held key is treated as input-method output; the whole multi-code-point
// string becomes the key's character.
TEST(SdlEvents, TextWithoutKeyIsAnInputMethodCommit) {
    sdl::EventTranslator t;
    const auto k = only_key(t.feed(text_input("日本")));
    EXPECT_EQ(character(k), "日本");
    EXPECT_EQ(k.text, "日本");
    EXPECT_TRUE(k.ime_commit);
}

TEST(SdlEvents, NamedKeysAndModifiersGoOutAtOnce) {
    struct Case {
        SDL_Keycode sym;
        NamedKey named;
    };
    // Each case gets a fresh translator, so no key from an earlier case is still held; named keys
    // are never held waiting for text.
    for (auto [sym, named] : {Case{SDLK_RETURN, NamedKey::Enter},
                              {SDLK_ESCAPE, NamedKey::Escape},
                              {SDLK_UP, NamedKey::ArrowUp},
                              {SDLK_DOWN, NamedKey::ArrowDown},
                              {SDLK_BACKSPACE, NamedKey::Backspace},
                              {SDLK_LSHIFT, NamedKey::Shift},
                              {SDLK_RCTRL, NamedKey::Control},
                              {SDLK_LALT, NamedKey::Alt},
                              {SDLK_F5, NamedKey::F5}}) {
        sdl::EventTranslator t;
        const auto k = only_key(t.feed(key_down(sym)));
        // The SDL key name labels which case failed.
        EXPECT_TRUE(k.is(named)) << SDL_GetKeyName(sym);
        EXPECT_EQ(k.text, "");
    }
}

// Releases are emitted at once, even for character keys, with `pressed` false and no text to wait
// for.
TEST(SdlEvents, ReleasesCarryTheKeyAndNoText) {
    sdl::EventTranslator t;
    const auto up = only_key(t.feed(key_down(SDLK_1, KMOD_NONE, true)));
    EXPECT_FALSE(up.pressed);
    EXPECT_EQ(character(up), "1");
    const auto esc = only_key(t.feed(key_down(SDLK_ESCAPE, KMOD_NONE, true)));
    EXPECT_FALSE(esc.pressed);
    EXPECT_TRUE(esc.is(NamedKey::Escape));
}

TEST(SdlEvents, NonAsciiKeycodeIsItsCharacter) {
    sdl::EventTranslator t;
    // A keycode above ASCII is turned into the UTF-8 text of that character, as the expected "é"
    // shows.
    t.feed(key_down(0xE9));
    EXPECT_EQ(character(only_key(t.flush())), "é");
}

TEST(SdlEvents, PointerPositionsArePhysicalPixels) {
    sdl::EventTranslator t(2.0);
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.x = 150;
    m.motion.y = 20;
    auto out = t.feed(m, event::Modifiers{.shift = true});
    ASSERT_EQ(out.size(), 1u);
    const auto& move = std::get<event::PointerMove>(out[0]);
    EXPECT_EQ(move.pos, (Point{300, 40}));
    EXPECT_TRUE(move.mods.shift);

    // The right button maps to Secondary, the click count passes through unchanged, and 5,6 scales
    // to 10,12.
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_RIGHT;
    b.button.clicks = 2;
    b.button.x = 5;
    b.button.y = 6;
    out = t.feed(b);
    ASSERT_EQ(out.size(), 1u);
    const auto& press = std::get<event::PointerButton>(out[0]);
    EXPECT_EQ(press.button, event::Button::Secondary);
    EXPECT_TRUE(press.pressed);
    EXPECT_EQ(press.clicks, 2);
    EXPECT_EQ(press.pos, (Point{10, 12}));

    // The same event is reused as a left-button release, checking the Primary mapping and
    // `pressed` false.
    b.type = SDL_MOUSEBUTTONUP;
    b.button.button = SDL_BUTTON_LEFT;
    out = t.feed(b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(std::get<event::PointerButton>(out[0]).pressed);
    EXPECT_EQ(std::get<event::PointerButton>(out[0]).button, event::Button::Primary);
}

TEST(SdlEvents, WheelIsInLinesWithFlippedDevicesTurnedBack) {
    struct Case {
        float y;
        Uint32 direction;
        double dy;
    };
    // With a flipped direction the sign of the wheel delta is turned back, so 1 becomes -1. The
    // position comes from mouseX/mouseY and is scaled: 10,4 becomes 20,8.
    for (auto [y, direction, dy] : {Case{1, SDL_MOUSEWHEEL_NORMAL, 1},
                                    {-1, SDL_MOUSEWHEEL_NORMAL, -1},
                                    {1, SDL_MOUSEWHEEL_FLIPPED, -1},
                                    {0.5f, SDL_MOUSEWHEEL_NORMAL, 0.5}}) {
        sdl::EventTranslator t(2.0);
        SDL_Event w{};
        w.type = SDL_MOUSEWHEEL;
        w.wheel.preciseY = y;
        // For the 0.5 case this cast gives 0, so an expected dy of 0.5 shows that the precise
        // value is the one read.
        w.wheel.y = static_cast<Sint32>(y);
        w.wheel.direction = direction;
        w.wheel.mouseX = 10;
        w.wheel.mouseY = 4;
        auto out = t.feed(w);
        ASSERT_EQ(out.size(), 1u);
        const auto& wheel = std::get<event::Wheel>(out[0]);
        EXPECT_EQ(wheel.unit, event::Wheel::Unit::Lines);
        EXPECT_DOUBLE_EQ(wheel.dy, dy);
        EXPECT_EQ(wheel.pos, (Point{20, 8}));
    }
}

// SDL gives the composition start in code points. Each of the three characters is 3 bytes in
// UTF-8, so a start of 2 becomes byte offset 6.
TEST(SdlEvents, CompositionCursorBecomesAByteOffset) {
    sdl::EventTranslator t;
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::strncpy(e.edit.text, "日本語", sizeof e.edit.text - 1);
    e.edit.start = 2;
    auto out = t.feed(e);
    ASSERT_EQ(out.size(), 1u);
    const auto& pre = std::get<event::ImePreedit>(out[0]);
    EXPECT_EQ(pre.text, "日本語");
    EXPECT_EQ(pre.cursor, 6u);
}

TEST(SdlEvents, WindowLeaveAndFocus) {
    sdl::EventTranslator t;
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_LEAVE;
    auto out = t.feed(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<event::PointerLeave>(out[0]));
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    out = t.feed(e);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(std::get<event::WindowFocus>(out[0]).focused);
    // A window event with no widget meaning produces nothing.
    e.window.event = SDL_WINDOWEVENT_MOVED;
    EXPECT_TRUE(t.feed(e).empty());
}

TEST(SdlEvents, FocusAndVisibilityOfTheWindow) {
    struct Case {
        Uint8 window_event;
        std::optional<bool> focused, visible;
    };
    for (auto [window_event, focused, visible] : {Case{SDL_WINDOWEVENT_FOCUS_GAINED, true, std::nullopt},
                                                  {SDL_WINDOWEVENT_FOCUS_LOST, false, std::nullopt},
                                                  {SDL_WINDOWEVENT_SHOWN, std::nullopt, true},
                                                  {SDL_WINDOWEVENT_RESTORED, std::nullopt, true},
                                                  {SDL_WINDOWEVENT_HIDDEN, std::nullopt, false},
                                                  {SDL_WINDOWEVENT_MINIMIZED, std::nullopt, false},
                                                  {SDL_WINDOWEVENT_EXPOSED, std::nullopt, std::nullopt},
                                                  {SDL_WINDOWEVENT_MAXIMIZED, std::nullopt, std::nullopt}}) {
        sdl::EventTranslator t;
        // A character key held for its text goes out first, so nothing typed is lost or reordered.
        t.feed(key_down(SDLK_a));
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = window_event;
        auto out = t.feed(e);
        // This tests whether either optional holds a value, not what the value is. FOCUS_LOST
        // holds false, so it still expects output.
        const bool expected = focused || visible;
        // When a window event is ignored, the held `a` is not released either, so there are 0
        // events rather than 1.
        ASSERT_EQ(out.size(), expected ? 2u : 0u) << int(window_event);
        if (!expected) continue;
        EXPECT_TRUE(std::holds_alternative<event::Key>(out[0])) << int(window_event);
        // Each optional is dereferenced only when it holds a value, so every case checks only the
        // event it expects.
        if (focused) EXPECT_EQ(std::get<event::WindowFocus>(out[1]).focused, *focused) << int(window_event);
        if (visible) EXPECT_EQ(std::get<event::WindowVisible>(out[1]).visible, *visible) << int(window_event);
    }
}

}  // namespace
