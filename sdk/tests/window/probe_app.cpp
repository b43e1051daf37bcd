// A small windowed program for the real-window tests: one text field, one button, and status
// nodes in its accessibility tree that report what reached it (press positions, keys, focus).
#include <fmt/core.h>

#include <vesk_ui/launch.hpp>
#include <vesk_ui/paint.hpp>
#include <vesk_ui/widgets/text_input.hpp>

namespace {

using namespace vesk_ui;

class ProbeApp final : public widget::Widget {
public:
    void apply_layout(const layout::LayoutTree& tree, layout::NodeId node, Point origin) override {
        const auto& l = tree.layout(node);
        bounds_ = Rect::from_origin_size({origin.x + l.location.x, origin.y + l.location.y}, l.size);
    }

    void draw(scene::Scene& scene, const Affine& t, text::TextRenderer& renderer, const theme::Theme& theme,
              FrameContext& frame) override {
        const auto& c = theme.colors;
        paint::fill_rect(scene, t, bounds_, c.background);
        renderer.draw_text_weighted(scene, t.pre_translate(40, 12), "Vesk probe", c.text_primary, 2, 15);
        input_.apply_layout_external(input_rect);
        input_.draw(scene, t, renderer, theme, frame);
        paint::fill_round(scene, t, button_rect, 8, clicks_ % 2 ? c.accent : c.accent_soft);
        renderer.draw_text(scene, t.pre_translate(button_rect.x0 + 12, button_rect.y0 + 20), button_label(),
                           clicks_ % 2 ? c.background : c.text_primary, 13);
        renderer.draw_text(scene, t.pre_translate(40, 120), "last press: " + press_text(), c.text_secondary, 13);
        renderer.draw_text(scene, t.pre_translate(40, 140), "keys: " + keys_, c.text_secondary, 13);
    }

    void handle_event(const event::Event& ev, EventContext& ctx, vesk_actions::ActionContext& actions,
                      double scale) override {
        if (const auto* press = std::get_if<event::PointerButton>(&ev)) {
            if (!press->pressed) {
                input_.handle_event(ev, ctx, actions, scale);
                return;
            }
            last_press_ = Point{press->pos.x / scale, press->pos.y / scale};
            if (press->button != event::Button::Primary) return;
            ctx.set_handled();
            if (input_rect.contains(*last_press_)) {
                input_.set_focused(true);
                EventContext inner{ctx.clipboard, ctx.now};
                input_.handle_event(ev, inner, actions, scale);
                return;
            }
            input_.set_focused(false);
            if (button_rect.contains(*last_press_)) ++clicks_;
        } else if (std::holds_alternative<event::PointerMove>(ev) || std::holds_alternative<event::ClipboardArrived>(ev)) {
            input_.handle_event(ev, ctx, actions, scale);
            ctx.handled = false;
        } else if (const auto* key = std::get_if<event::Key>(&ev)) {
            if (!key->pressed) return;
            if (input_.focused()) {
                if (key->is(event::NamedKey::Escape)) {
                    input_.set_focused(false);
                    ctx.set_handled();
                    return;
                }
                input_.handle_event(ev, ctx, actions, scale);
                if (ctx.handled) return;
            }
            if (const auto* ch = key->character()) {
                keys_ += *ch;
                ctx.set_handled();
            }
        }
    }

    std::string widget_name() const override { return "ProbeApp"; }
    Rect bounds() const override { return bounds_; }

    std::optional<access::AccessNode> accessibility() const override {
        access::AccessNode root(access::role::Window, "Vesk probe");
        std::vector<access::AccessNode> kids;
        auto field = *input_.accessibility();
        field.with_id("probe.input", 1);
        kids.push_back(std::move(field));
        access::AccessNode button(access::role::Button, button_label());
        kids.push_back(std::move(button.with_bounds(button_rect).with_id("probe.button", 2)));
        auto status = [&](std::string id, std::string value, std::uint64_t n) {
            access::AccessNode s(access::role::Status, id);
            kids.push_back(std::move(s.with_value(std::move(value)).with_id(std::move(id), n)));
        };
        status("probe.pointer", press_text(), 3);
        status("probe.keys", keys_, 4);
        status("probe.focus", input_.focused() ? "input" : "none", 5);
        auto sel = input_.selection();
        status("probe.selection", fmt::format("{},{}", sel.anchor, sel.caret), 6);
        return access::AccessNode::with_children(std::move(root), std::move(kids));
    }

    static constexpr Rect input_rect{40, 40, 440, 76};
    static constexpr Rect button_rect{500, 40, 620, 100};

private:
    std::string button_label() const { return fmt::format("Clicks: {}", clicks_); }
    std::string press_text() const {
        return last_press_ ? fmt::format("{:.1f},{:.1f}", last_press_->x, last_press_->y) : std::string("none");
    }

    widgets::TextInput input_ = widgets::text_input_with_label(
        widgets::TextInput::local().with_id("probe.input").with_kind(1).with_placeholder("type here"), "Probe input");
    Rect bounds_;
    int clicks_ = 0;
    std::optional<Point> last_press_;
    std::string keys_;
};

}  // namespace

int main(int argc, char** argv) {
    launch::LaunchDescriptor d;
    d.app_id = "org.tarvel.VeskProbe";
    d.init = [](launch::App& app) { app.set_window_title("Vesk probe"); };
    d.default_app = [] { return std::make_unique<ProbeApp>(); };
    d.persistence = [](std::string_view) { return app_state::State::in_memory(); };
    return launch::run_or_exit(std::move(d), argc, argv);
}
