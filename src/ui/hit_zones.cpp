#include "ui/hit_zones.hpp"

namespace tarvel {

void update_pointer_hover(TarvelApp& app, double x, double y) {
    app.hovered_hunk_button = hover_hunk_button(app.hunk_zones, x, y);
    app.hovered_remote_button = hover_remote_button(app.branch_zones, x, y);
}

}  // namespace tarvel
