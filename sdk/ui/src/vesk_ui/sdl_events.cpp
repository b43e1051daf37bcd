/*
 * Turns SDL events into widget events, one SDL_Event at a time, each giving zero or more events. A
 * key press that carries a character is kept in held_ until the SDL_TEXTINPUT that follows fills
 * in its text. Any other event first releases a held press, so the output keeps SDL's order, and
 * flush hands out a press still held when the queue is drained. Pointer positions are scaled from
 * window points to pixels by the translator's factor.
 */
#include "vesk_ui/sdl_events.hpp"

#include "vesk_format/utf8.hpp"

#include <cstring>
#include <string>

namespace vesk_ui::sdl {
namespace {

using event::NamedKey;

// SDL keycodes of printable keys are the Unicode value of the unshifted character.
std::optional<std::string> key_character(SDL_Keycode code) {
    // Keys without a character have the scancode mask bit set. Control codes, DEL and values past
    // Unicode are refused as well; for example SDLK_a, 0x61, gives "a".
    if ((code & SDLK_SCANCODE_MASK) != 0 || code < 0x20 || code == 0x7F || code > 0x10FFFF) return std::nullopt;
    // Surrogate values are not characters and cannot be encoded as UTF-8.
    if (code >= 0xD800 && code <= 0xDFFF) return std::nullopt;
    std::string s;
    vesk_format::utf8::append(s, static_cast<char32_t>(code));
    return s;
}

event::Key key_from(const SDL_KeyboardEvent& k) {
    event::Key key;
    key.pressed = k.type == SDL_KEYDOWN;
    key.repeat = k.repeat != 0;
    key.mods = modifiers_from(k.keysym.mod);
    // Named keys win over characters: Tab (0x09) and Delete (0x7F) arrive as names, while Space
    // (0x20) is not named and becomes " ".
    if (auto named = named_key(k.keysym.sym)) {
        key.key = *named;
    } else if (auto ch = key_character(k.keysym.sym)) {
        key.key = std::move(*ch);
    } else {
        key.key = NamedKey::Other;
    }
    return key;
}

// SDL gives the composition cursor in code points; widgets use byte offsets.
std::size_t byte_offset(const std::string& s, int code_points) {
    // Steps over one code point per pass: a lead byte, then its continuation bytes. For "aé" and
    // 2, i moves past 'a' to 1, then past 0xC3 and 0xA9 to 3. Counts past the end stop at
    // s.size(), and counts of zero or less give 0.
    std::size_t i = 0;
    for (int n = 0; i < s.size() && n < code_points; ++n) {
        ++i;
        while (i < s.size() && vesk_format::utf8::is_continuation(static_cast<unsigned char>(s[i]))) ++i;
    }
    return i;
}

event::Button button_from(Uint8 b) {
    switch (b) {
    case SDL_BUTTON_LEFT: return event::Button::Primary;
    case SDL_BUTTON_RIGHT: return event::Button::Secondary;
    case SDL_BUTTON_MIDDLE: return event::Button::Middle;
    // Extra mouse buttons all map to Other.
    default: return event::Button::Other;
    }
}

}  // namespace

event::Modifiers modifiers_from(Uint16 m) {
    // Each KMOD mask covers both the left and right keys, so either side sets the flag.
    return event::Modifiers{(m & KMOD_SHIFT) != 0, (m & KMOD_CTRL) != 0, (m & KMOD_ALT) != 0, (m & KMOD_GUI) != 0};
}

// Keys not listed give nullopt, and key_from then tries a character. Keypad Enter and RETURN2
// count as Enter, and Mode counts as Alt.
std::optional<event::NamedKey> named_key(SDL_Keycode code) {
    switch (code) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_RETURN2: return NamedKey::Enter;
    case SDLK_ESCAPE: return NamedKey::Escape;
    case SDLK_TAB: return NamedKey::Tab;
    case SDLK_BACKSPACE: return NamedKey::Backspace;
    case SDLK_DELETE: return NamedKey::Delete;
    case SDLK_INSERT: return NamedKey::Insert;
    case SDLK_UP: return NamedKey::ArrowUp;
    case SDLK_DOWN: return NamedKey::ArrowDown;
    case SDLK_LEFT: return NamedKey::ArrowLeft;
    case SDLK_RIGHT: return NamedKey::ArrowRight;
    case SDLK_HOME: return NamedKey::Home;
    case SDLK_END: return NamedKey::End;
    case SDLK_PAGEUP: return NamedKey::PageUp;
    case SDLK_PAGEDOWN: return NamedKey::PageDown;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return NamedKey::Shift;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return NamedKey::Control;
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_MODE: return NamedKey::Alt;
    case SDLK_LGUI:
    case SDLK_RGUI: return NamedKey::Super;
    case SDLK_CAPSLOCK: return NamedKey::CapsLock;
    case SDLK_F1: return NamedKey::F1;
    case SDLK_F2: return NamedKey::F2;
    case SDLK_F3: return NamedKey::F3;
    case SDLK_F4: return NamedKey::F4;
    case SDLK_F5: return NamedKey::F5;
    case SDLK_F6: return NamedKey::F6;
    case SDLK_F7: return NamedKey::F7;
    case SDLK_F8: return NamedKey::F8;
    case SDLK_F9: return NamedKey::F9;
    case SDLK_F10: return NamedKey::F10;
    case SDLK_F11: return NamedKey::F11;
    case SDLK_F12: return NamedKey::F12;
    default: return std::nullopt;
    }
}

void EventTranslator::release_held(std::vector<event::Event>& out) {
    if (held_) {
        out.emplace_back(std::move(*held_));
        // Reset after the move: a moved-from optional still holds a value and would be emitted
        // twice.
        held_.reset();
    }
}

std::vector<event::Event> EventTranslator::flush() {
    std::vector<event::Event> out;
    release_held(out);
    return out;
}

std::vector<event::Event> EventTranslator::feed(const SDL_Event& e, event::Modifiers pointer_mods) {
    std::vector<event::Event> out;
    switch (e.type) {
    case SDL_KEYDOWN: {
        release_held(out);
        event::Key key = key_from(e.key);
        // Named keys and Other have no character, so they are never held.
        if (key.character() != nullptr) held_ = std::move(key);  // its text, if any, follows as SDL_TEXTINPUT
        else out.emplace_back(std::move(key));
        break;
    }
    case SDL_TEXTINPUT: {
        // strnlen is bounded by the array, so text that fills it without a terminator is still
        // read safely.
        std::string text(e.text.text, strnlen(e.text.text, sizeof e.text.text));
        // The text replaces the key's own character, so the press carries what the layout
        // produced, such as "A" with Shift rather than "a".
        if (held_) {
            held_->key = text;
            held_->text = std::move(text);
            release_held(out);
        } else {
            // Text with no press before it, such as an IME commit, becomes a Key of its own,
            // marked ime_commit.
            event::Key key;
            key.key = text;
            key.text = std::move(text);
            key.ime_commit = true;
            out.emplace_back(std::move(key));
        }
        break;
    }
    case SDL_TEXTEDITING: {
        release_held(out);
        std::string text(e.edit.text, strnlen(e.edit.text, sizeof e.edit.text));
        std::size_t cursor = byte_offset(text, e.edit.start);
        out.emplace_back(event::ImePreedit{std::move(text), cursor});
        break;
    }
    // Releases are never held; they follow any held press.
    case SDL_KEYUP:
        release_held(out);
        out.emplace_back(key_from(e.key));
        break;
    case SDL_MOUSEMOTION:
        release_held(out);
        out.emplace_back(event::PointerMove{at(e.motion.x, e.motion.y), pointer_mods});
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        release_held(out);
        out.emplace_back(event::PointerButton{at(e.button.x, e.button.y), button_from(e.button.button),
                                              e.type == SDL_MOUSEBUTTONDOWN, e.button.clicks, pointer_mods});
        break;
    case SDL_MOUSEWHEEL: {
        release_held(out);
        // A flipped direction is undone, so positive dy always means the same way for widgets.
        double sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
        event::Wheel w;
        w.unit = event::Wheel::Unit::Lines;
        w.dx = sign * e.wheel.preciseX;
        w.dy = sign * e.wheel.preciseY;
        w.pos = at(e.wheel.mouseX, e.wheel.mouseY);
        w.mods = pointer_mods;
        out.emplace_back(w);
        break;
    }
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_LEAVE:
            release_held(out);
            out.emplace_back(event::PointerLeave{});
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            release_held(out);
            out.emplace_back(event::WindowFocus{e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED});
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
            release_held(out);
            // Shown and Restored report visible; Hidden and Minimized report not visible.
            out.emplace_back(event::WindowVisible{e.window.event == SDL_WINDOWEVENT_SHOWN ||
                                                  e.window.event == SDL_WINDOWEVENT_RESTORED});
            break;
        default: break;
        }
        break;
    // Other event types emit nothing and leave a held press in place.
    default: break;
    }
    return out;
}

}  // namespace vesk_ui::sdl
