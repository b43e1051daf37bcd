#pragma once
// The painters of the Changes screen, the diff view and the Branches panel, as the root widget
// calls them. Each paints its rectangle from the state it is handed and returns what it
// recorded (zones, rows, metrics); none of them keeps state or reads TarvelApp.

#include "ui/paint_primitives.hpp"
#include "ui/tarvel_app.hpp"

#include <vesk_ui/event.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvel {

struct ChangesScreenPaint {
    std::vector<ChangeRow> rows;
    Rect commit_input_rect;  // where the root widget places and draws the commit message input
    Rect list_rect;  // the area the three sections scroll in, above the commit box
    double content_height = 0;  // the three sections' height as painted, unscrolled (the wheel's limit)
};

// The three change lists and the commit box in the flap panel rectangle.
ChangesScreenPaint paint_changes_screen(const PaintContext& pc, const Rect& panel, const RepoSnapshot& snapshot,
                                        std::optional<ChangeArea> selected_area, std::uint64_t selected_index,
                                        double changes_scroll, std::string_view commit_message);

struct DiffViewPaint {
    std::vector<HunkButtonZone> zones;
    DiffMetrics metrics;
    // Rows the diff takes as painted: its lines, fewer in the split layout, more when long
    // lines wrap. The scroll limit counts these rows.
    std::size_t content_rows = 0;
};

// The buttons on each hunk header: a work-tree diff stages or discards a hunk, an untracked file's
// only stages it (the work-tree discard leaves untracked files out), the staged diff unstages it,
// and a conflicted file has none (staging the whole file marks it resolved).
enum class HunkButtons : std::uint8_t { StageAndDiscard, Stage, Unstage, None };

// The body of the diff panel. `pending_discard_hunk` is the hunk whose Discard button is armed.
DiffViewPaint paint_diff_view(const PaintContext& pc, const Rect& rect, const FileDiff& diff,
                              const ViewSettings& settings, std::optional<std::uint64_t> hovered_hunk,
                              double diff_scroll, HunkButtons buttons,
                              std::optional<std::uint64_t> pending_discard_hunk);

struct BranchesPanelPaint {
    std::vector<BranchRow> rows;
};

// Branches, tags, stashes and remotes with the remote buttons, in the content rectangle.
// `band_input` is where the new-branch input stands in the top band (all zero when it is hidden).
BranchesPanelPaint paint_branches_panel(const PaintContext& pc, const Rect& rect, const RepoSnapshot& snapshot,
                                        std::optional<RemoteKind> hovered_remote, const Rect& band_input);

// ArrowDown (+1) and ArrowUp (-1) on the Changes screen.
void move_change_selection(TarvelApp& app, int delta);
// Hands one event to one input; true when the input consumed it.
bool forward_event_to_input(vesk_ui::widgets::TextInput& input, const vesk_ui::event::Event& event,
                            vesk_ui::EventContext& ctx, vesk_actions::ActionContext& actions, double scale);
// Pointer moves and releases reach all three inputs (commit, branch, path), whatever they answer.
void forward_pointer_to_inputs(TarvelApp& app, const vesk_ui::event::Event& event, vesk_ui::EventContext& ctx,
                               vesk_actions::ActionContext& actions, double scale);

}  // namespace tarvel
