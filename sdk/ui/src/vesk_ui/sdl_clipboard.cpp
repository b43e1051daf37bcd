#include "vesk_ui/sdl_clipboard.hpp"

#include <SDL.h>

#include <cstring>

#include "vesk_ui/x11_selection.hpp"

namespace vesk_ui::sdl {
namespace {

std::optional<std::string> take(char* text) {
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    SDL_free(text);
    if (out.empty()) return std::nullopt;
    return out;
}

bool on_x11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

}  // namespace

// What another program owns is read from X11 whole; SDL serves what this window put there
// itself (its event pump answers for it, so this thread must not wait for that answer).
std::optional<std::string> SdlClipboard::read(bool primary) {
    if (on_x11()) {
        auto got = x11::read_selection(primary, primary ? primary_owner_ : clipboard_owner_);
        if (got.kind == x11::SelectionRead::Kind::Text) return std::move(got.text);
        if (got.kind == x11::SelectionRead::Kind::Empty) return std::nullopt;
    }
    return take(primary ? SDL_GetPrimarySelectionText() : SDL_GetClipboardText());
}

std::optional<std::string> SdlClipboard::get() { return read(false); }
void SdlClipboard::set(std::string text) {
    SDL_SetClipboardText(text.c_str());
    if (on_x11()) clipboard_owner_ = x11::selection_owner(false);
}
std::optional<std::string> SdlClipboard::get_primary() { return read(true); }
void SdlClipboard::set_primary(std::string text) {
    SDL_SetPrimarySelectionText(text.c_str());
    if (on_x11()) primary_owner_ = x11::selection_owner(true);
}

}  // namespace vesk_ui::sdl
