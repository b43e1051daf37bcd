#include "vesk_ui/quit.hpp"

#include <SDL.h>

namespace vesk_ui {

bool quit_queued() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    // A pending SIGTERM becomes its quit event here too.
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}

}  // namespace vesk_ui
