#pragma once
// The root widget the SDK drives, over the application state: it adds what only the window has,
// the three text inputs, the navigation flap, the pointer, and what the last frame painted.

#include "app/app_state.hpp"
#include "ui/hit_zones.hpp"
#include "ui/layout_metrics.hpp"

#include <vesk_ui/geom.hpp>
#include <vesk_ui/widget.hpp>
#include <vesk_ui/widgets/flap.hpp>
#include <vesk_ui/widgets/text_input.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

// What the last frame painted and where: the next events and accessibility queries test these.
// A control not painted in that frame keeps the all-zero rectangle.
struct PaintedFrame {
    std::string status_line_text;  // the status line as painted, for the accessibility tree
    std::string status_line_failure;  // the whole failure the line tells of; empty when it shows none
    std::vector<ChangeRow> change_rows;
    // The path of each change row's entry (empty for the links and the commit controls): a press
    // that reaches the window after a reload finds its file by it.
    std::vector<std::string> change_row_paths;
    // The change lists' scroll area and the height of what it holds (the wheel's limit).
    Rect change_list_rect;
    double change_list_content_height = 0;
    std::vector<HunkButtonZone> hunk_zones;
    std::vector<Rect> history_row_rects;
    Rect history_list_rect;  // the visible part of the history list; a row press counts only inside it
    std::vector<BranchRow> branch_rows;
    std::vector<TabZone> tab_zones;
    Rect path_input_rect, open_button_rect, layout_switch_rect, syntax_toggle_rect, status_text_rect, branch_input_rect,
        branch_button_rect, nav_toggle_rect, discard_file_rect, header_rect, failure_card_rect;
    double header_height = 56;
    // The commit detail as painted and how far it reaches, as far as it was laid out (the wheel's
    // limit: what lies beyond the view of a long message is laid out as the wheel goes).
    Rect detail_rect;
    double detail_content_height = 0;
    // Rows the last painted diff took; more than its lines when long lines wrap (the wheel's limit).
    std::size_t diff_content_rows = 0;
    LayoutMetrics metrics;
    // The snapshot these records were painted from; after a reload they point at rows that may
    // have moved or gone.
    std::uint64_t snapshot_generation = 0;
    std::uint64_t frame_number = 0;  // the frame these records were painted in
    // The first of the frames in a row that painted these same targets: a press made on any of
    // them pressed the same thing.
    std::uint64_t targets_since = 0;
};

// The press targets of the two frames are the same, wherever the frames differ otherwise.
bool same_press_targets(const PaintedFrame& a, const PaintedFrame& b);

namespace app {

// `bounds_rect` is the field the widget's bounds() reports.
struct TarvelApp : vesk_ui::widget::Widget, AppState {
    // The inputs and the flap start as the environment asks (TARVEL_FLAP_OPEN).
    TarvelApp(AppState state = {});

    vesk_ui::widgets::TextInput commit_input;
    vesk_ui::widgets::TextInput branch_input;
    vesk_ui::widgets::TextInput path_input;
    vesk_ui::widgets::FlapState flap;
    std::chrono::steady_clock::time_point last_frame = std::chrono::steady_clock::now();
    Rect bounds_rect;
    vesk_ui::Point pointer;
    std::optional<std::uint64_t> hovered_hunk_button;
    std::optional<RemoteKind> hovered_remote_button;
    PaintedFrame painted;
    // The snapshot the last drawn frame showed, and the number of the first frame that showed it:
    // input made before the user saw a reloaded snapshot is not acted on.
    std::uint64_t drawn_generation = 0;
    std::uint64_t first_frame_of_snapshot = 0;
    // The records of the frame on screen when a reload replaced its snapshot: presses made on that
    // picture may still arrive, and act on what they pressed when it still means the same.
    std::optional<PaintedFrame> replaced_frame;
    // The window lost the focus or was hidden and has not come back since: the repository may
    // have been changed elsewhere meanwhile. Not so at start, where the snapshot was just loaded.
    bool left_by_user = false;

    // Widget operations (the window's painting and input routing).
    void frame_update(app_state::StateDocument& document) override;
    std::expected<vesk_ui::layout::NodeId, vesk_ui::layout::LayoutError> root_layout_node(
        vesk_ui::layout::LayoutTree& tree) override;
    void apply_layout(const vesk_ui::layout::LayoutTree& tree, vesk_ui::layout::NodeId node,
                      vesk_ui::Point parent_origin) override;
    void draw(vesk_ui::scene::Scene& scene, const vesk_ui::Affine& transform, vesk_ui::text::TextRenderer& renderer,
              const vesk_ui::theme::Theme& theme, vesk_ui::FrameContext& frame) override;
    void handle_event(const vesk_ui::event::Event& event, vesk_ui::EventContext& ctx,
                      vesk_actions::ActionContext& actions, double scale) override;
    std::string widget_name() const override { return "TarvelApp"; }
    vesk_ui::Rect bounds() const override { return bounds_rect; }
    std::optional<vesk_ui::action_host::PendingRecord> take_pending_action() override;
    bool needs_frame() const override;
    std::optional<vesk_actions::operation::ProgressRecord> poll_remote_action(
        const vesk_actions::operation::CompletionToken& token) override;
    // The accessibility tree and its semantic actions.
    std::optional<vesk_ui::access::AccessNode> accessibility() const override;
    std::optional<vesk_ui::Rect> accessibility_child_bounds(std::uint8_t kind, std::size_t index) const override;
    bool perform_action(std::string_view id, const vesk_ui::access::SemanticAction& action,
                        vesk_actions::ActionContext& context) override;

    // Typed operations and the resource model, answered by the application layer.
    std::vector<std::string> typed_action_ids() const override;
    vesk_actions::operation::OperationOutcome execute_operation(std::uint8_t kind, std::string_view id,
                                                                std::string_view json) override;
    vesk_actions::operation::DispatchOutcome dispatch_operation_action(
        const vesk_actions::operation::CompletionToken& token, std::uint8_t kind, std::string_view id,
        std::string_view json) override;
    std::vector<vesk_actions::resource::Resource> resource_model(
        const app_state::StateDocument& document) const override;
};

}  // namespace app

using app::TarvelApp;

// The window at start-up: the state from the environment, and without a repository the current
// directory in the path input.
TarvelApp tarvel_app_from_environment();

// Brings what the window owns in line with the state after a command changed it: the inputs'
// focus, the flap's layout class, and the records of a frame painted from an older snapshot
// (no press may act on them until the next frame records them again).
void follow_state(TarvelApp& app);
// The records of the last frame, when they were painted from the snapshot shown now.
bool painted_is_current(const TarvelApp& app);

}  // namespace tarvel
