#pragma once
// The window and its frame loop.
#include <string>

#include "vesk_ui/geom.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"

#include <app_state/state.hpp>

namespace vesk_ui::sdl {

struct WindowOptions {
    std::string title;
    Size logical{1280, 800};
    theme::Theme theme;
};

// The scale factor asked for with VESK_SCALE (X11 gives SDL2 no scale of its own); 1 otherwise.
double requested_scale();

// Opens the window and runs frames until it is closed (or SIGINT/SIGTERM). Returns the exit status.
int run_window(widget::Widget& root, app_state::State& state, const WindowOptions& options);

}  // namespace vesk_ui::sdl
