#pragma once
// Drives a widget frame by frame without a display: update, layout, draw, and optionally a PNG.
#include <chrono>
#include <expected>
#include <string>
#include <filesystem>
#include <memory>

#include "vesk_ui/clipboard.hpp"
#include "vesk_ui/event.hpp"
#include "vesk_ui/frame.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"

#include <app_state/state.hpp>

namespace vesk_ui::harness {

class FrameHarness {
public:
    // width and height are logical pixels.
    static FrameHarness new_with_theme(app_state::State state, std::unique_ptr<widget::Widget> widget, int width,
                                       int height, theme::Theme theme);

    FrameHarness(FrameHarness&&) noexcept;
    FrameHarness& operator=(FrameHarness&&) noexcept;
    ~FrameHarness();

    // Renders one frame and writes it as a PNG of (width x height) * scale pixels. False when
    // the file could not be written.
    bool render_png(const std::filesystem::path& path);
    // The same, with the reason when the frame could not be written.
    std::expected<void, std::string> write_png(const std::filesystem::path& path);
    static bool render_png(FrameHarness& harness, const std::filesystem::path& path) {
        return harness.render_png(path);
    }

    // One frame: update, layout and draw; returns the recorded scene.
    const scene::Scene& frame();
    // Hands one event to the widget (positions in physical pixels), made while the last frame was
    // on screen; returns the handled flag.
    bool send(const event::Event& event);
    // The same for an event made while frame `frame` was on screen and queued since, as a window
    // delivers input that arrived while it was busy.
    bool send_made_during(std::uint64_t frame, const event::Event& event);
    void set_scale(double scale);
    void resize(int width, int height);
    // Pins the UI clock for this harness's lifetime (on first use) and moves it forward, so
    // animations step by exactly `by` between frames.
    void advance(std::chrono::nanoseconds by);

    widget::Widget& widget();
    app_state::State& state();
    MemoryClipboard& clipboard();
    text::TextRenderer& renderer();
    const FrameContext& last_frame() const;
    double scale() const;
    // Frames built so far; the number of the last one.
    std::uint64_t frames() const;

private:
    struct Impl;
    explicit FrameHarness(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_ui::harness
