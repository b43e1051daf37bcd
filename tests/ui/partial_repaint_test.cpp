// Drawing only what changed between two frames gives the pixels of drawing the whole frame, on a
// real repository's screens: a scroll, a selection moved, a hover, typing, a layout switch.
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "support/window_frame.hpp"

#include <vesk_ui/scene.hpp>
#include <vesk_ui/scene_damage.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::WindowFrame;
namespace ev = vesk_ui::event;
namespace scene = vesk_ui::scene;

constexpr int width = 1280, height = 800;
constexpr double scale = 2;
constexpr int width_px = 2560, height_px = 1600;

// A file of 300 lines changed on every tenth, on a history longer than the window.
void make_repository(const TempRepo& repo) {
    std::string text;
    for (int i = 1; i <= 300; ++i) text += "line " + std::to_string(i) + " of the file\n";
    repo.commit_file("a.txt", text, "first");
    ASSERT_EQ(testing::run_in(repo.path(), "for i in $(seq 1 30); do git commit -q --allow-empty -m \"Step $i\" || exit 1; done")
                  .status,
              0);
    for (int at = 5; at <= 300; at += 10) text.replace(text.find("line " + std::to_string(at) + " "), 4, "LINE");
    repo.write("a.txt", text);
}

scene::Image full(const scene::Scene& s, WindowFrame& w) {
    return scene::render_image(s, w.harness().renderer(), width_px, height_px, scale,
                               vesk_ui::theme::Theme::light().colors.background);
}

TEST(PartialRepaint, OnlyWhatChangedIsDrawnAndThePixelsAreThoseOfTheWholeFrame) {
    struct Case {
        const char* name;
        Screen screen;
        std::function<void(WindowFrame&)> act;
        double most_share;  // of the frame that may be drawn again
        bool moves = false;  // a pane's pixels are moved instead of drawn
    };
    const Case cases[] = {
        {"nothing", Screen::Changes, [](WindowFrame&) {}, 0},
        {"diff scrolled", Screen::Changes,
         [](WindowFrame& w) { w.wheel(ev::Wheel::Unit::Lines, -3, {900, 500}); }, 0.8, true},
        {"hunk button hovered", Screen::Changes,
         [](WindowFrame& w) {
             const Rect button = w.app().painted.hunk_zones.at(0).rect;
             w.harness().send(ev::PointerMove{{button.center().x * scale, button.center().y * scale}, {}});
         },
         0.05},
        {"typed in the commit box", Screen::Changes,
         [](WindowFrame& w) {
             w.press_centre(w.app().commit_input.placed());
             w.character("x");
         },
         0.2},
        {"layout switched", Screen::Changes, [](WindowFrame& w) { w.character("d"); }, 1},
        {"history selection moved", Screen::History, [](WindowFrame& w) { w.key(ev::NamedKey::ArrowDown); }, 0.8},
        {"history scrolled", Screen::History,
         [](WindowFrame& w) { w.wheel(ev::Wheel::Unit::Lines, -1, {100, 500}); }, 0.8, true},
    };
    TempRepo repo;
    make_repository(repo);
    for (const Case& c : cases) {
        auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
        app->screen = c.screen;
        WindowFrame w(std::move(app), width, height);
        w.harness().set_scale(scale);
        w.draw();
        const scene::Scene before = w.draw();
        scene::Image shown = full(before, w);
        c.act(w);
        const scene::Scene after = w.draw();

        const auto regions = scene::changed_regions(before, after, w.harness().renderer(), width_px, height_px, scale);
        long long drawn = 0;
        for (const auto& r : regions) drawn += static_cast<long long>(r.x1 - r.x0) * (r.y1 - r.y0);
        EXPECT_LE(static_cast<double>(drawn), c.most_share * width_px * height_px) << c.name;
        if (c.most_share > 0) EXPECT_FALSE(regions.empty()) << c.name;

        // Drawn again where it changed, or the scrolled pane moved and what came in drawn: either
        // way the pixels of the whole frame.
        const scene::Image whole = full(after, w);
        const scene::FrameChange change =
            scene::frame_change(before, after, w.harness().renderer(), width_px, height_px, scale);
        EXPECT_EQ(!change.shifts.empty(), c.moves) << c.name;
        for (const auto& ways : {scene::FrameChange{{}, regions}, change}) {
            scene::Image pixels = shown;
            for (const auto& shift : ways.shifts)
                scene::apply_shift(pixels.pixels.data(), width_px, height_px, width_px * 4, shift);
            scene::render_regions_into(after, w.harness().renderer(), pixels.pixels.data(), width_px, height_px,
                                       width_px * 4, scale, vesk_ui::theme::Theme::light().colors.background,
                                       ways.regions);
            std::size_t differing = 0;
            for (std::size_t i = 0; i < whole.pixels.size(); ++i) differing += whole.pixels[i] != pixels.pixels[i];
            EXPECT_EQ(differing, 0u) << c.name << (ways.shifts.empty() ? "" : ", moved");
        }
    }
}

}  // namespace
}  // namespace tarvel
