#pragma once
// Translation of SDL events into widget events, kept free of any window so tests can feed
// it synthetic SDL_Event values.
#include <SDL.h>

#include <optional>
#include <vector>

#include "vesk_ui/event.hpp"

namespace vesk_ui::sdl {

event::Modifiers modifiers_from(Uint16 sdl_mod);
std::optional<event::NamedKey> named_key(SDL_Keycode code);

class EventTranslator {
public:
    // pixels_per_point: SDL reports positions in window points; widgets get physical pixels.
    explicit EventTranslator(double pixels_per_point = 1) : ppp_(pixels_per_point) {}
    void set_pixels_per_point(double ppp) { ppp_ = ppp; }

    // The widget events completed by `e`. A character key press is held back until the text
    // event that follows it, so both arrive as one Key carrying its text. `pointer_mods` is the
    // keyboard state at the time of a pointer event (SDL2 pointer events carry none).
    std::vector<event::Event> feed(const SDL_Event& e, event::Modifiers pointer_mods = {});
    // Hands out a held key press; the loop calls it when the queue is drained.
    std::vector<event::Event> flush();

private:
    void release_held(std::vector<event::Event>& out);
    Point at(double x, double y) const { return Point{x * ppp_, y * ppp_}; }

    double ppp_;
    std::optional<event::Key> held_;
};

}  // namespace vesk_ui::sdl
