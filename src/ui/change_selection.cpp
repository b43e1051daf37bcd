#include "ui/change_selection.hpp"

#include "app/controller.hpp"

#include <algorithm>

namespace tarvel {

void move_change_selection(TarvelApp& app, int delta) {
    const auto staged = static_cast<std::int64_t>(app.snapshot.staged.size());
    const auto unstaged = static_cast<std::int64_t>(app.snapshot.unstaged.size());
    const auto total = staged + unstaged + static_cast<std::int64_t>(app.snapshot.untracked.size());
    if (total == 0) return;

    std::int64_t flat = 0;
    if (app.selected_area) {
        const std::int64_t before = *app.selected_area == ChangeArea::Staged     ? 0
                                    : *app.selected_area == ChangeArea::Unstaged ? staged
                                                                                 : staged + unstaged;
        flat = static_cast<std::int64_t>(std::min<std::uint64_t>(app.selected_index, INT32_MAX)) + before;
    }
    flat = std::clamp<std::int64_t>(flat + delta, 0, total - 1);

    ChangeArea area = ChangeArea::Untracked;
    std::int64_t index = flat - staged - unstaged;
    if (flat < staged) {
        area = ChangeArea::Staged;
        index = flat;
    } else if (flat < staged + unstaged) {
        area = ChangeArea::Unstaged;
        index = flat - staged;
    }

    const auto moved_to = static_cast<std::uint64_t>(index);
    // Through the controller, so a selection that moves also cancels a pending confirmation;
    // one held at an end keeps it.
    if (app.selected_area == area && app.selected_index == moved_to) app.diff_scroll = 0;
    else select_change(app, area, moved_to);
}

}  // namespace tarvel
