#pragma once
// Handing pointer and key events on to the three text inputs.

#include "ui/tarvel_app.hpp"

#include <vesk_actions/context.hpp>
#include <vesk_ui/event.hpp>
#include <vesk_ui/widgets/text_input.hpp>

namespace tarvel {

// One event to one input; true when the input consumed it. What else the input asks for is not used.
bool forward_event_to_input(vesk_ui::widgets::TextInput& input, const vesk_ui::event::Event& event,
                            vesk_ui::EventContext& context, vesk_actions::ActionContext& actions, double scale);

// A pointer move or release reaches all three inputs (commit message, branch name, path), so
// a selection drag that leaves its input still ends; their answers are not used.
void forward_pointer_to_inputs(TarvelApp& app, const vesk_ui::event::Event& event, vesk_ui::EventContext& context,
                               vesk_actions::ActionContext& actions, double scale);

}  // namespace tarvel
