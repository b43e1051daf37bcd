#include "ui/narrow_layout.hpp"

namespace tarvel {

using vesk_ui::widgets::FlapTarget;
using vesk_ui::widgets::LayoutClass;

bool is_narrow_layout(const TarvelApp& app) {
    return app.bounds_rect.width() < narrow_width_limit && app.screen != Screen::Branches;
}

bool is_flap_open(const TarvelApp& app) {
    switch (app.flap.explicit_target) {
    case FlapTarget::Open: return true;
    case FlapTarget::Closed: return false;
    case FlapTarget::Auto: break;
    }
    return !is_narrow_layout(app) && app.flap.open_by_default;
}

double effective_flap_target(const TarvelApp& app) { return is_flap_open(app) ? 1.0 : 0.0; }

void sync_flap_layout(TarvelApp& app) {
    // Before the first layout there is no width to judge the class by (a scene that switches
    // screens at start-up); the first sync after it snaps the flap to rest.
    if (app.bounds_rect.empty()) return;
    const LayoutClass now = is_narrow_layout(app) ? LayoutClass::Narrow : LayoutClass::Wide;
    if (app.flap.remembered == now) return;
    if (app.flap.remembered == LayoutClass::Unknown) {
        app.flap.remembered = now;
        app.flap.position = effective_flap_target(app);
        return;
    }
    app.flap.remembered = now;
    app.flap.explicit_target = FlapTarget::Auto;
}

}  // namespace tarvel
