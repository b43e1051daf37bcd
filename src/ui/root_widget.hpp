#pragma once
// The root widget's own painting and input routing: the no-repository card, the three screens
// placed around the header band and the flap, and keys, wheel and pointer.

#include "ui/paint_primitives.hpp"
#include "ui/tarvel_app.hpp"

#include <vesk_ui/event.hpp>

#include <cstddef>

namespace tarvel {

std::size_t count_added_lines(const FileDiff& diff);
std::size_t count_deleted_lines(const FileDiff& diff);

// Height of the diff panel's header band: max(h(13, 1) + 18, 36).
double diff_header_height(const TextRenderer& renderer);

void paint_no_repository_card(TarvelApp& app, const PaintContext& pc, vesk_ui::FrameContext& frame);
void paint_repository_frame(TarvelApp& app, const PaintContext& pc, vesk_ui::FrameContext& frame);

// The key rules of the root widget; true when the key was handled.
bool handle_key_press(TarvelApp& app, const vesk_ui::event::Key& key, vesk_ui::EventContext& ctx,
                      vesk_actions::ActionContext& actions, app_state::StateDocument& document, double scale);
// Scroll offsets by one wheel event (always handled).
void handle_wheel(TarvelApp& app, const vesk_ui::event::Wheel& wheel, double scale);
// A primary press at its own position (logical pixels already).
void handle_primary_press(TarvelApp& app, const vesk_ui::event::PointerButton& press, vesk_ui::EventContext& ctx,
                          vesk_actions::ActionContext& actions, app_state::StateDocument& document, double scale);

}  // namespace tarvel
