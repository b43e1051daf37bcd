#pragma once
// Input events as the window delivers them to widgets. Positions are physical pixels;
// widgets divide by the scale factor they are handed to get logical pixels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vesk_ui/clipboard.hpp"
#include "vesk_ui/clock.hpp"
#include "vesk_ui/geom.hpp"

namespace vesk_ui::event {

struct Modifiers {
    bool shift = false, ctrl = false, alt = false, super = false;
    bool operator==(const Modifiers&) const = default;
};

enum class NamedKey : std::uint8_t {
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    Insert,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Home,
    End,
    PageUp,
    PageDown,
    Shift,
    Control,
    Alt,
    Super,
    CapsLock,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Other
};

// A key press or release. `key` is a named key or the character the key stands for; `text`
// is what the press types ("" for Ctrl+C, for releases and for named keys but Enter/Tab).
struct Key {
    std::variant<NamedKey, std::string> key = NamedKey::Other;
    bool pressed = true;
    bool repeat = false;
    Modifiers mods;
    std::string text;
    bool ime_commit = false;  // text committed by an input method, with no key of its own

    bool is(NamedKey k) const { return std::holds_alternative<NamedKey>(key) && std::get<NamedKey>(key) == k; }
    const std::string* character() const { return std::get_if<std::string>(&key); }
};

// Composition text of an input method that is not committed yet.
struct ImePreedit {
    std::string text;
    std::size_t cursor = 0;  // byte offset into text
};

enum class Button : std::uint8_t { Primary, Secondary, Middle, Other };

struct PointerMove {
    Point pos;
    Modifiers mods;
};

struct PointerButton {
    Point pos;
    Button button = Button::Primary;
    bool pressed = true;
    std::uint8_t clicks = 1;  // 2 for a double click, 3 for a triple click
    Modifiers mods;
};

// Positive dy scrolls away from the user (content moves down, as a wheel turned up).
struct Wheel {
    enum class Unit : std::uint8_t { Lines, Pixels };
    Unit unit = Unit::Lines;
    double dx = 0, dy = 0;
    Point pos;
    Modifiers mods;
};

struct PointerLeave {};
struct WindowFocus {
    bool focused = true;
};
// The window was shown or restored (true), or hidden or minimized (false).
struct WindowVisible {
    bool visible = true;
};

// A clipboard read that had to wait has its outcome (Clipboard::take_arrived).
struct ClipboardArrived {};

using Event = std::variant<Key, ImePreedit, PointerMove, PointerButton, Wheel, PointerLeave, WindowFocus,
                           WindowVisible, ClipboardArrived>;

}  // namespace vesk_ui::event

namespace app_state {
class StateDocument;
}

namespace vesk_ui {

// Handed to every handle_event call; a widget that consumed the event sets `handled`.
struct EventContext {
    Clipboard& clipboard;
    clock::Instant now = clock::now();
    bool handled = false;
    // The state document of the window, for actions an event dispatches; null only where a
    // caller has none.
    app_state::StateDocument* document = nullptr;
    // Number of the frame the user had in view when the event was made (0 before the first): the
    // last on screen a reaction time before it, as one that arrived just before was not seen yet.
    // A widget can tell input aimed at an older picture from input aimed at the one it drew last;
    // absent where the caller does not know.
    std::optional<std::uint64_t> frame_seen = std::nullopt;
    void set_handled() { handled = true; }
};

// Handed to every draw call.
struct FrameContext {
    clock::Instant now = clock::now();
    double scale = 1;
    Size window;
    // Counts the frames of the window or harness from 1; 0 where the caller does not count them.
    std::uint64_t number = 0;
    // The focused text input writes its caret rectangle (logical px) here, so the window can
    // place an input method's candidate box next to it.
    std::optional<Rect> ime_area;
};

}  // namespace vesk_ui
