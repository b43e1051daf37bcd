#include "vesk_ui/harness.hpp"

#include <spdlog/spdlog.h>

#include <cmath>

namespace vesk_ui::harness {

struct FrameHarness::Impl {
    app_state::State state;
    std::unique_ptr<widget::Widget> widget;
    theme::Theme theme;
    Size logical;
    double scale = 1;
    text::TextRenderer renderer;
    MemoryClipboard clipboard;
    FrameBuilder builder;
    FrameContext last;
    std::unique_ptr<clock::ScopedFake> fake_clock;
    std::uint64_t frames = 0;
};

FrameHarness::FrameHarness(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameHarness::FrameHarness(FrameHarness&&) noexcept = default;
FrameHarness& FrameHarness::operator=(FrameHarness&&) noexcept = default;
FrameHarness::~FrameHarness() = default;

FrameHarness FrameHarness::new_with_theme(app_state::State state, std::unique_ptr<widget::Widget> widget, int width,
                                          int height, theme::Theme theme) {
    auto impl = std::make_unique<Impl>(
        Impl{std::move(state),
             std::move(widget),
             theme,
             Size{static_cast<double>(std::max(width, 1)), static_cast<double>(std::max(height, 1))},
             1.0,
             text::TextRenderer{},
             {},
             {},
             {},
             nullptr,
             0});
    return FrameHarness(std::move(impl));
}

const scene::Scene& FrameHarness::frame() {
    Impl& s = *impl_;
    s.last = FrameContext{clock::now(), s.scale, s.logical, ++s.frames, std::nullopt};
    if (!s.widget) {
        static const scene::Scene empty;
        return empty;
    }
    return s.builder.build(*s.widget, s.state.document(), s.renderer, s.theme, s.last);
}

std::expected<void, std::string> FrameHarness::write_png(const std::filesystem::path& path) {
    const scene::Scene& scene = frame();
    Impl& s = *impl_;
    int w = static_cast<int>(std::lround(s.logical.w * s.scale));
    int h = static_cast<int>(std::lround(s.logical.h * s.scale));
    return scene::write_png(scene, s.renderer, w, h, s.scale, path, s.theme.colors.background);
}

bool FrameHarness::render_png(const std::filesystem::path& path) {
    auto written = write_png(path);
    if (!written) {
        spdlog::error("could not write {}: {}", path.string(), written.error());
        return false;
    }
    return true;
}

bool FrameHarness::send(const event::Event& event) { return send_made_during(impl_->frames, event); }

bool FrameHarness::send_made_during(std::uint64_t frame, const event::Event& event) {
    Impl& s = *impl_;
    if (!s.widget) return false;
    EventContext ctx{s.clipboard, clock::now()};
    ctx.document = &s.state.document();
    ctx.frame_seen = frame;
    vesk_actions::ActionContext actions;
    s.widget->handle_event(event, ctx, actions, s.scale);
    return ctx.handled;
}

void FrameHarness::advance(std::chrono::nanoseconds by) {
    if (!impl_->fake_clock) impl_->fake_clock = std::make_unique<clock::ScopedFake>(clock::now());
    impl_->fake_clock->advance(by);
}

void FrameHarness::set_scale(double scale) { impl_->scale = scale > 0 ? scale : 1; }
void FrameHarness::resize(int width, int height) {
    impl_->logical = Size{static_cast<double>(std::max(width, 1)), static_cast<double>(std::max(height, 1))};
}
widget::Widget& FrameHarness::widget() { return *impl_->widget; }
app_state::State& FrameHarness::state() { return impl_->state; }
MemoryClipboard& FrameHarness::clipboard() { return impl_->clipboard; }
text::TextRenderer& FrameHarness::renderer() { return impl_->renderer; }
const FrameContext& FrameHarness::last_frame() const { return impl_->last; }
double FrameHarness::scale() const { return impl_->scale; }
std::uint64_t FrameHarness::frames() const { return impl_->frames; }

}  // namespace vesk_ui::harness
