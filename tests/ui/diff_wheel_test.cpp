// The wheel over a diff whose long lines wrap: the scroll limit counts the wrapped rows, so the
// end of the diff can be reached.
#include "support/app_fixture.hpp"
#include "support/window_frame.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tarvel {
namespace {

using testing::WindowFrame;
namespace ev = vesk_ui::event;

// Thirty lines of 500 characters, then a short last one.
std::unique_ptr<TarvelApp> long_lines_app(bool wrap) {
    std::string patch = "diff --git a/wide.txt b/wide.txt\n--- a/wide.txt\n+++ b/wide.txt\n@@ -1,0 +1,31 @@\n";
    for (int i = 0; i < 30; ++i) patch += "+" + std::string(500, static_cast<char>('a' + i % 26)) + "\n";
    patch += "+the end\n";
    RepoSnapshot snapshot = empty_snapshot();
    snapshot.unstaged = {{"wide.txt", std::nullopt, 31, 0, ChangeArea::Unstaged, ChangeKind::Modified}};
    DiffMap diffs;
    diffs.emplace(DiffKey{"wide.txt", false}, parse_unified_diff("wide.txt", "txt", patch));
    auto app = std::make_unique<TarvelApp>(build_app_state(std::move(snapshot), std::move(diffs)));
    app->view_settings.wrap_lines = wrap;
    app->keep_state_settings = true;  // the first update writes these settings instead of reading defaults
    return app;
}

TEST(DiffWheel, WrappedRowsCountTowardsTheScrollLimit) {
    const auto env = testing::clean_environment();
    const vesk_ui::Point over_diff{900, 500};
    for (bool wrap : {false, true}) {
        SCOPED_TRACE(wrap ? "wrapped" : "one row a line");
        WindowFrame w(long_lines_app(wrap), 1280, 800);
        w.draw();
        // Where the frame paints the last line, when inside the window.
        const auto end_at = [&]() -> std::optional<double> {
            const auto* cmd = w.text_cmd("the end");
            if (!cmd || cmd->transform.y0 < 0 || cmd->transform.y0 >= 800) return std::nullopt;
            return cmd->transform.y0;
        };
        const auto end_before = end_at();
        for (int turn = 0; turn < 200; ++turn) w.wheel(ev::Wheel::Unit::Lines, -3, over_diff);
        const auto end_after = end_at();
        ASSERT_TRUE(end_after);
        w.wheel(ev::Wheel::Unit::Lines, -3, over_diff);
        EXPECT_EQ(end_at(), end_after);  // no further
        if (wrap) {
            EXPECT_GT(w.app().painted.diff_content_rows, 34u * 3);
            EXPECT_FALSE(end_before);
        } else {
            EXPECT_EQ(end_before, end_after);  // every row fits the window: nothing moves
        }
    }
}

}  // namespace
}  // namespace tarvel
