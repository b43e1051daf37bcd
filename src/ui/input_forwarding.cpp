#include "ui/input_forwarding.hpp"

namespace tarvel {

bool forward_event_to_input(vesk_ui::widgets::TextInput& input, const vesk_ui::event::Event& event,
                            vesk_ui::EventContext& context, vesk_actions::ActionContext& actions, double scale) {
    vesk_ui::EventContext own{context.clipboard, context.now};
    input.handle_event(event, own, actions, scale);
    return own.handled;
}

void forward_pointer_to_inputs(TarvelApp& app, const vesk_ui::event::Event& event, vesk_ui::EventContext& context,
                               vesk_actions::ActionContext& actions, double scale) {
    for (vesk_ui::widgets::TextInput* input : {&app.commit_input, &app.branch_input, &app.path_input})
        forward_event_to_input(*input, event, context, actions, scale);
}

}  // namespace tarvel
