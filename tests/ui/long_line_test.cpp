// A line of several hundred thousand characters in a real repository's diff is drawn as far as the
// pane shows it, exactly as a short line with the same start is drawn.
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "support/window_frame.hpp"

#include <vesk_ui/scene.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::WindowFrame;

// "0000000|0000001|…", `count` numbered cells of eight characters.
std::string numbered_cells(int count) {
    std::string line;
    line.reserve(static_cast<std::size_t>(count) * 8);
    char cell[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, "%07d|", i);
        line += cell;
    }
    return line;
}

// The Changes screen of a repository where m.txt, committed as "short", now holds `line`.
struct LongLineWindow {
    TempRepo repo;
    std::unique_ptr<WindowFrame> window;

    LongLineWindow(const std::string& line, DiffLayout layout) {
        repo.commit_file("m.txt", "short\n", "first");
        repo.write("m.txt", line + "\n");
        auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
        app->screen = Screen::Changes;
        app->view_settings.diff_layout = layout;
        window = std::make_unique<WindowFrame>(std::move(app), 1280, 800);
        window->draw();
    }

    vesk_ui::scene::Image pixels() {
        const auto& scene = window->draw();
        return vesk_ui::scene::render_image(scene, window->harness().renderer(), 1280, 800, 1,
                                            vesk_ui::theme::Theme::light().colors.background);
    }
};

TEST(LongLine, ALineOfSixHundredThousandCharactersIsDrawnAsItsVisibleStart) {
    const std::string line = numbered_cells(75'000);
    for (DiffLayout layout : {DiffLayout::Unified, DiffLayout::Split}) {
        LongLineWindow whole(line, layout);
        // git shows the line whole; the window shows its start.
        const std::string added = whole.repo.git("diff --no-color m.txt");
        ASSERT_NE(added.find("+" + line + "\n"), std::string::npos);
        ASSERT_EQ(whole.window->app().selected_area, ChangeArea::Unstaged);

        // The same file with the line cut well past the pane's right edge.
        LongLineWindow cut(line.substr(0, 2'000), layout);
        const auto got = whole.pixels(), want = cut.pixels();
        ASSERT_EQ(got.pixels.size(), want.pixels.size());
        // The rows of the diff body that show the line (the repository's name and blob ids differ).
        double line_y = -1;
        for (const auto& c : whole.window->scene().commands())
            if (const auto* t = std::get_if<vesk_ui::scene::TextCmd>(&c); t && t->text.starts_with("0000000|"))
                line_y = t->transform.y0;
        ASSERT_GE(line_y, 0);
        const int top = static_cast<int>(line_y) - 4, bottom = top + 24;
        const int left = static_cast<int>(whole.window->app().painted.change_list_rect.x1) + 1;
        std::size_t differing = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < got.width; ++x) differing += got.at(x, y) != want.at(x, y);
        EXPECT_EQ(differing, 0u) << (layout == DiffLayout::Split ? "split" : "unified");

        // What is drawn of the line is its start, and bounded.
        bool drawn = false;
        for (const std::string& text : whole.window->texts())
            if (text.starts_with("0000000|0000001|")) {
                drawn = true;
                EXPECT_TRUE(line.starts_with(text));
                EXPECT_LT(text.size(), 4'000u);
            }
        EXPECT_TRUE(drawn);
    }
}

}  // namespace
}  // namespace tarvel
