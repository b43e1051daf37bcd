#include "vesk_ui/sdl_clipboard.hpp"

#include <SDL.h>

namespace vesk_ui::sdl {
namespace {

std::optional<std::string> take(char* text) {
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    SDL_free(text);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> SdlClipboard::get() { return take(SDL_GetClipboardText()); }
void SdlClipboard::set(std::string text) { SDL_SetClipboardText(text.c_str()); }
std::optional<std::string> SdlClipboard::get_primary() { return take(SDL_GetPrimarySelectionText()); }
void SdlClipboard::set_primary(std::string text) { SDL_SetPrimarySelectionText(text.c_str()); }

}  // namespace vesk_ui::sdl
