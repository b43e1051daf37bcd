#pragma once
// A TarvelApp driven frame by frame through the headless harness, with helpers that read the
// recorded scene and send presses, keys and wheel turns as the window would.

#include "app/action_registration.hpp"
#include "support/app_fixture.hpp"
#include "support/poll.hpp"
#include "ui/tarvel_app.hpp"

#include <app_state/state.hpp>
#include <vesk_ui/harness.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tarvel::testing {

namespace ev = vesk_ui::event;
using vesk_ui::scene::FillCmd;
using vesk_ui::scene::TextCmd;

// The application as start-up builds it over the demonstration repository.
inline std::unique_ptr<TarvelApp> demo_app() {
    const auto env = sample_environment();
    return std::make_unique<TarvelApp>(default_app_state());
}

class WindowFrame {
public:
    WindowFrame(std::unique_ptr<TarvelApp> app, int width, int height)
        : harness_(vesk_ui::harness::FrameHarness::new_with_theme(app_state::State::in_memory(), std::move(app), width,
                                                                  height, vesk_ui::theme::Theme::light())),
          registry_(std::make_unique<vesk_actions::ActionRegistry>()) {
        // As the launcher does: typed actions dispatched into the document find their decoder.
        register_actions(*registry_);
        harness_.state().document().set_action_registry(registry_.get());
    }

    TarvelApp& app() { return static_cast<TarvelApp&>(harness_.widget()); }
    vesk_ui::harness::FrameHarness& harness() { return harness_; }
    const vesk_ui::scene::Scene& frame() { return harness_.frame(); }
    const vesk_ui::scene::Scene& scene() { return last_; }
    const vesk_ui::scene::Scene& draw() { return last_ = harness_.frame(), last_; }
    // Draws frames until the check of a return to the window, which runs beside it, has landed.
    const vesk_ui::scene::Scene& settle() {
        EXPECT_TRUE(poll_until([&] {
            draw();
            return !reload_pending(app());
        }, long_wait, std::chrono::milliseconds(2)));
        return draw();
    }

    // A move to the point, a primary press and its release, then the next frame.
    bool press(vesk_ui::Point at) {
        const double s = harness_.scale();
        const vesk_ui::Point physical{at.x * s, at.y * s};
        harness_.send(ev::PointerMove{physical, {}});
        const bool handled = harness_.send(ev::PointerButton{physical, ev::Button::Primary, true, 1, {}});
        harness_.send(ev::PointerButton{physical, ev::Button::Primary, false, 1, {}});
        draw();
        return handled;
    }
    bool press_centre(const vesk_ui::Rect& r) { return press(r.center()); }

    bool key(ev::NamedKey named) { return send_key(ev::Key{named, true, false, {}, {}}); }
    bool character(const std::string& c) { return send_key(ev::Key{c, true, false, {}, c}); }
    bool send_key(const ev::Key& key) {
        const bool handled = harness_.send(key);
        draw();
        return handled;
    }
    bool wheel(ev::Wheel::Unit unit, double dy, vesk_ui::Point at) {
        const double s = harness_.scale();
        harness_.send(ev::PointerMove{{at.x * s, at.y * s}, {}});
        const bool handled = harness_.send(ev::Wheel{unit, 0, dy, {at.x * s, at.y * s}, {}});
        draw();
        return handled;
    }

    std::vector<std::string> texts() const { return last_.texts(); }
    bool shows(const std::string& text) const {
        for (const auto& t : last_.texts())
            if (t == text) return true;
        return false;
    }
    std::vector<FillCmd> fills() const {
        std::vector<FillCmd> out;
        for (const auto& c : last_.commands())
            if (const auto* f = std::get_if<FillCmd>(&c)) out.push_back(*f);
        return out;
    }
    const TextCmd* text_cmd(const std::string& text) const {
        for (const auto& c : last_.commands())
            if (const auto* t = std::get_if<TextCmd>(&c); t && t->text == text) return t;
        return nullptr;
    }
    // A translucent black fill: the scrim under the open flap.
    bool has_scrim() const {
        for (const auto& f : fills())
            if (f.brush.r == 0 && f.brush.g == 0 && f.brush.b == 0 && f.brush.a > 0 && f.brush.a < 1) return true;
        return false;
    }

private:
    vesk_ui::harness::FrameHarness harness_;
    std::unique_ptr<vesk_actions::ActionRegistry> registry_;  // stays put when the frame moves
    vesk_ui::scene::Scene last_;
};

}  // namespace tarvel::testing
