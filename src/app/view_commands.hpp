#pragma once
// Commands that change only what the window shows: the screen, the focused input and the two
// toolbar toggles. None of them touches the repository, so none asks the busy guard.

#include "app/app_state.hpp"

#include <app_state/state_document.hpp>

namespace tarvel {

void show_screen(AppState& app, Screen screen);
void toggle_diff_layout(AppState& app, app_state::StateDocument& document);
void toggle_syntax_highlight(AppState& app, app_state::StateDocument& document);
void focus_text_input(AppState& app, InputFocus which);

}  // namespace tarvel
