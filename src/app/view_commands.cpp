/*
 * Applies the commands that only change the window. Each one updates AppState at once, so the next
 * paint shows the change. The two toolbar toggles also send a TarvelAction through the action
 * host, which records the setting in the state document.
 */
#include "app/view_commands.hpp"

#include "app/action_registration.hpp"
#include "app/confirmation.hpp"

namespace tarvel {

namespace {

void dispatch_view_action(AppState& app, app_state::StateDocument& document, const TarvelAction& action) {
    // The host logs a failure; the next frame update shows the document's value again.
    (void)app.action_host.dispatch_with_context(document, tarvel_action_name, action,
                                                typed_action_context(tarvel_app_id, tarvel_source_name, action));
}

}  // namespace

// Changing screen also drops keyboard focus and any pending confirmation, so a discard started on
// one screen cannot be confirmed from another.
void show_screen(AppState& app, Screen screen) {
    app.screen = screen;
    focus_text_input(app, InputFocus::None);
    cancel_confirmation(app);
}

void toggle_diff_layout(AppState& app, app_state::StateDocument& document) {
    app.diff_scroll = 0;
    // split is true exactly when the current layout is Unified, so each call flips between the two
    // layouts.
    const bool split = app.view_settings.diff_layout != DiffLayout::Split;
    app.view_settings.diff_layout = split ? DiffLayout::Split : DiffLayout::Unified;
    dispatch_view_action(app, document, TarvelAction{TarvelAction::SetDiffLayout{split ? "split" : "unified"}});
}

void toggle_syntax_highlight(AppState& app, app_state::StateDocument& document) {
    app.view_settings.syntax_highlight = !app.view_settings.syntax_highlight;
    dispatch_view_action(app, document,
                         TarvelAction{TarvelAction::SetSyntaxHighlight{app.view_settings.syntax_highlight}});
}

void focus_text_input(AppState& app, InputFocus which) {
    app.input_focus = which;
    // Focusing any input clears typing_after_commit. Setting None leaves that flag as it was.
    if (which != InputFocus::None) app.typing_after_commit = false;
}

}  // namespace tarvel
