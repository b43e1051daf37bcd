/*
 * Builds the root widget over the application state and keeps its window-only parts in step with
 * that state. The constructor makes three labelled text inputs with fixed ids and text sizes. It
 * starts the flap at position 1.0, open by default, with a target the TARVEL_FLAP_OPEN flag can
 * force open. It marks the painted records as belonging to the snapshot already loaded. Both
 * typed-operation entry points hand off to the application layer and then call follow_state, which
 * syncs input focus and the flap, and retires press targets painted from an older snapshot.
 */
#include "ui/tarvel_app.hpp"

#include "app/resource_tree.hpp"
#include "app/typed_operations.hpp"
#include "git/text.hpp"
#include "ui/narrow_layout.hpp"

#include <filesystem>
#include <system_error>

namespace tarvel {

namespace {

using vesk_ui::widgets::FlapTarget;
using vesk_ui::widgets::TextInput;

TextInput commit_message_input() {
    TextInput input = vesk_ui::widgets::text_input_with_label(
        TextInput::local().with_id("git.commit-message").with_placeholder("Summary of changes…"), "Commit message");
    input.text_size = 13.0f;
    return input;
}

TextInput branch_name_input() {
    TextInput input = vesk_ui::widgets::text_input_with_label(
        TextInput::local().with_id("git.branch-name").with_kind(1).with_placeholder("new branch name…"),
        "New branch name");
    input.text_size = 12.5f;
    return input;
}

TextInput repository_path_input() {
    TextInput input = vesk_ui::widgets::text_input_with_label(
        TextInput::local().with_id("git.repository-path").with_kind(6).with_placeholder("/path/to/repository"),
        "Repository path");
    input.text_size = 14.0f;
    input.flag_extra = true;
    input.byte_extra = 7;
    return input;
}

// Calls set_focused only on a real change, so the follow_state run after every operation leaves an
// input already in the asked state untouched.
void set_focus(TextInput& input, bool focused) {
    if (input.focused() != focused) input.set_focused(focused);
}

// The zones of the screen shown; the others were already left behind by the last screen change.
void forget_painted_zones(TarvelApp& app) {
    PaintedFrame& painted = app.painted;
    // Only the shown screen's row lists are emptied; tab zones, the history list rectangle and the
    // other control rectangles stay. On Changes the discard button falls back to the all-zero
    // rectangle, which reads as not painted.
    switch (app.screen) {
    case Screen::Changes:
        painted.change_rows.clear();
        painted.change_row_paths.clear();
        painted.hunk_zones.clear();
        painted.discard_file_rect = {};
        break;
    case Screen::History: painted.history_row_rects.clear(); break;
    case Screen::Branches: painted.branch_rows.clear(); break;
    }
}

}  // namespace

namespace app {

TarvelApp::TarvelApp(AppState state)
    : AppState(std::move(state)),
      commit_input(commit_message_input()),
      branch_input(branch_name_input()),
      path_input(repository_path_input()) {
    flap.position = 1.0;
    flap.explicit_target = environment_flag("TARVEL_FLAP_OPEN") ? FlapTarget::Open : FlapTarget::Auto;
    flap.remembered = vesk_ui::widgets::LayoutClass::Unknown;
    flap.open_by_default = true;
    // Both generations start equal to the snapshot's, so painted_is_current holds at start. The
    // first reload then keeps these records as the replaced frame.
    painted.snapshot_generation = snapshot_generation;
    drawn_generation = snapshot_generation;
}

std::vector<std::string> TarvelApp::typed_action_ids() const { return typed_operation_ids(); }

// The outcome is taken first and follow_state runs after it, so focus, flap and stale records
// follow whatever the operation changed.
OperationOutcome TarvelApp::execute_operation(std::uint8_t kind, std::string_view id, std::string_view json) {
    auto outcome = tarvel::execute_operation(*this, kind, id, json);
    follow_state(*this);
    return outcome;
}

DispatchOutcome TarvelApp::dispatch_operation_action(const CompletionToken& token, std::uint8_t kind,
                                                     std::string_view id, std::string_view json) {
    auto outcome = tarvel::dispatch_operation_action(*this, token, kind, id, json);
    follow_state(*this);
    return outcome;
}

std::vector<Resource> TarvelApp::resource_model(const app_state::StateDocument& document) const {
    return tarvel::resource_model(*this, document);
}

}  // namespace app

TarvelApp tarvel_app_from_environment() {
    TarvelApp app = default_app_state();
    if (const auto* none = std::get_if<NoRepository>(&app.workspace)) {
        // The repository that could not be read, ready to be opened again once mended.
        std::error_code error;
        // With a refusal the tried path is used and `error` stays clear. Otherwise a failing
        // current_path sets `error`, and the input is left empty.
        const auto path = none->refusal ? none->tried : std::filesystem::current_path(error);
        if (!error) app.path_input.set_text(utf8_lossy(path.native()));
    }
    return app;
}

// Header height and every press-target list and rectangle are compared. Status text and its
// rectangle, header and failure-card rectangles, list and detail extents, metrics and frame or
// generation numbers are left out.
bool same_press_targets(const PaintedFrame& a, const PaintedFrame& b) {
    return a.change_rows == b.change_rows && a.change_row_paths == b.change_row_paths && a.hunk_zones == b.hunk_zones &&
           a.history_row_rects == b.history_row_rects && a.history_list_rect == b.history_list_rect &&
           a.branch_rows == b.branch_rows && a.tab_zones == b.tab_zones && a.path_input_rect == b.path_input_rect &&
           a.open_button_rect == b.open_button_rect && a.layout_switch_rect == b.layout_switch_rect &&
           a.syntax_toggle_rect == b.syntax_toggle_rect && a.branch_input_rect == b.branch_input_rect &&
           a.branch_button_rect == b.branch_button_rect && a.nav_toggle_rect == b.nav_toggle_rect &&
           a.discard_file_rect == b.discard_file_rect && a.header_height == b.header_height;
}

bool painted_is_current(const TarvelApp& app) { return app.painted.snapshot_generation == app.snapshot_generation; }

void follow_state(TarvelApp& app) {
    // `input_focus` holds one value, so at most one of the three inputs ends up focused.
    set_focus(app.commit_input, app.input_focus == InputFocus::CommitMessage);
    set_focus(app.branch_input, app.input_focus == InputFocus::BranchName);
    set_focus(app.path_input, app.input_focus == InputFocus::RepoPath);
    sync_flap_layout(app);
    // Example: painted and drawn are both at generation 3 and a reload makes 4, so the gen-3
    // records become replaced_frame. A second reload to 5 before any frame finds painted at 4, not
    // drawn 3, and replaced_frame keeps the gen-3 picture.
    if (!painted_is_current(app)) {
        // Only records a frame drew: a second reload before the next frame finds them forgotten.
        if (app.painted.snapshot_generation == app.drawn_generation) app.replaced_frame = app.painted;
        forget_painted_zones(app);
        app.painted.snapshot_generation = app.snapshot_generation;
    }
}

}  // namespace tarvel
