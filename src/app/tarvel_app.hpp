#pragma once
// The whole state of one window: the repository picture, the selection and screen, the inputs,
// the geometry recorded while painting, and the rule by which the picture is reloaded.

#include "app/hit_zones.hpp"
#include "app/view_settings.hpp"
#include "app/window_state.hpp"
#include "git/history_lanes.hpp"
#include "git/repo_snapshot.hpp"
#include "transport/remote_job.hpp"

#include <vesk_ui/action_host.hpp>
#include <vesk_ui/geom.hpp>
#include <vesk_ui/widget.hpp>
#include <vesk_ui/widgets/flap.hpp>
#include <vesk_ui/widgets/text_input.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

// Layout values before the first frame measures its own (painting replaces them).
inline constexpr std::array<double, 17> initial_layout_metrics{18, 1.1875, 40, 84, 96, 4, 36, 68, 4,
                                                               18, 16.25,  15, 9,  3,  2, 4,  10};

namespace app {

// Also the root widget the SDK drives; the widget operations it supplies come with the window.
// `bounds_rect` is the field the widget's bounds() reports.
struct TarvelApp : vesk_ui::widget::Widget {
    // Owning fields first, in the order the state lists them (C++ releases them last to first).
    RepoSnapshot snapshot;
    DiffMap diff_map;
    HistoryGraph history_graph;
    vesk_ui::action_host::ActionHost action_host;
    vesk_ui::widgets::TextInput commit_input;
    vesk_ui::widgets::TextInput branch_input;
    vesk_ui::widgets::TextInput path_input;
    // Work-tree root of the open repository; absent in demonstration mode and without a repository.
    std::optional<std::filesystem::path> repo_path;
    std::optional<std::string> status_message;
    std::optional<RemoteJob> remote_job;  // present and waiting: busy
    // Token jobs whose outcome arrived but that the SDK has not polled for yet, set aside when a
    // new job started.
    std::vector<RemoteJob> unclaimed_remote_results;

    std::string status_line_text;  // cached by the header painter for the accessibility tree
    std::vector<ChangeZone> change_zones;
    std::vector<ChangeRow> change_rows;
    std::vector<HunkButtonZone> hunk_zones;
    std::vector<Rect> history_row_rects;
    Rect history_list_rect;  // the visible part of the history list; a row press counts only inside it
    std::vector<BranchZone> branch_zones;
    std::vector<BranchRow> branch_rows;
    std::vector<TabZone> tab_zones;
    std::optional<std::uint64_t> hovered_hunk_button;
    PendingConfirmation pending_confirmation;
    std::chrono::steady_clock::time_point last_frame = std::chrono::steady_clock::now();
    vesk_ui::widgets::FlapState flap;

    std::optional<ChangeArea> selected_area;  // none while every change list is empty
    std::uint64_t selected_index = 0;

    Rect path_input_rect, open_button_rect, layout_switch_rect, syntax_toggle_rect, status_text_rect, bounds_rect,
        branch_input_rect, branch_button_rect, nav_toggle_rect, discard_file_rect, header_rect;
    double changes_scroll = 0, diff_scroll = 0, history_scroll = 0, detail_scroll = 0;
    std::uint64_t history_selection = 0;
    vesk_ui::Point pointer;
    std::array<double, 17> layout_metrics = initial_layout_metrics;
    double header_height = 56;
    // Rows the last painted diff took; more than its lines when long lines wrap (the wheel's limit).
    std::size_t diff_content_rows = 0;
    ViewSettings view_settings;
    bool no_repository = false;
    bool settings_written = false;
    bool keep_state_settings = false;  // the first frame writes the settings without reading them
    Screen screen = Screen::Changes;
    InputFocus input_focus = InputFocus::None;
    std::optional<RemoteKind> hovered_remote_button;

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

    // Widget operations answered by the application layer: typed operations and the resource model.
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

// The constructor every other way of building goes through; `repo_path` is left to the caller.
TarvelApp build_app_state(RepoSnapshot snapshot, DiffMap diff_map);
// No repository: the "No repository open" card.
TarvelApp empty_app_state();
// From the environment: the demonstration data, the repository at or above TARVEL_REPO or the
// current directory, or the card with the current directory in the path input.
TarvelApp default_app_state();
// Reloads the repository picture; without a repository path, or when it no longer opens, nothing changes.
void refresh_snapshot(TarvelApp& app);
// Empties the zone lists of the screen shown: after a reload they point at rows that may have
// moved or gone, so no press may act on them until the next frame records them again.
void forget_painted_zones(TarvelApp& app);
std::optional<ChangeArea> first_nonempty_area(const RepoSnapshot& snapshot);

// Set, valid UTF-8 text of an environment variable; absent otherwise.
std::optional<std::string> environment_text(const char* name);
// Set, not empty and not "0".
bool environment_flag(const char* name);

// The list of `area` in the snapshot.
const std::vector<ChangeEntry>& change_list(const RepoSnapshot& snapshot, ChangeArea area);
std::vector<ChangeEntry>& change_list(RepoSnapshot& snapshot, ChangeArea area);

}  // namespace tarvel
