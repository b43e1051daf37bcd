#pragma once
// The pieces of the Branches screen (painted by paint_branches_panel): the band with the current
// branch and the remote buttons, and the Branches, Tags, Stashes and Remotes cards.

#include "ui/screens.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// Where the four cards stand in the panel.
struct BranchesPanelLayout {
    Rect top_band, branches, tags, stashes, remotes;
};

BranchesPanelLayout branches_panel_layout(const Rect& panel);

// The card with its title and count; returns the body the rows go in.
Rect paint_section_header(const PaintContext& pc, const Rect& card, std::string_view title, std::size_t count);

// The first branch marked as HEAD, if any.
const BranchRecord* current_branch(const RepoSnapshot& snapshot);
// "detached", or the upstream ("no upstream" without one) with the ahead and behind counts.
std::string current_branch_line(const RepoSnapshot& snapshot);

}  // namespace tarvel
