// The wheel over a diff whose long lines wrap: the scroll limit counts the wrapped rows, so the
// end of the diff can be reached.
#include "support/app_fixture.hpp"
#include "support/window_frame.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarvel {
namespace {

using testing::WindowFrame;
namespace ev = vesk_ui::event;

std::unique_ptr<TarvelApp> long_lines_app(bool wrap) {
    std::string patch = "diff --git a/wide.txt b/wide.txt\n--- a/wide.txt\n+++ b/wide.txt\n@@ -1,0 +1,30 @@\n";
    for (int i = 0; i < 30; ++i) patch += "+" + std::string(500, static_cast<char>('a' + i % 26)) + "\n";
    RepoSnapshot snapshot = empty_snapshot();
    snapshot.unstaged = {{"wide.txt", std::nullopt, 30, 0, ChangeArea::Unstaged, ChangeKind::Modified}};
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
        for (int turn = 0; turn < 200; ++turn) w.wheel(ev::Wheel::Unit::Lines, -3, over_diff);
        const TarvelApp& app = w.app();
        const double row = app.painted.metrics.diff.row_height;
        const double visible =
            app.bounds_rect.height() - app.painted.header_height - app.painted.metrics.diff_header_height;
        const double content = row * static_cast<double>(std::max<std::size_t>(34, app.painted.diff_content_rows)) + 8;
        EXPECT_DOUBLE_EQ(app.diff_scroll, std::max(content - visible, 0.0));
        if (wrap) {
            EXPECT_GT(app.painted.diff_content_rows, 34u * 3);
            EXPECT_GT(app.diff_scroll, 0);
        } else {
            EXPECT_EQ(app.diff_scroll, 0);  // 34 rows fit the window
        }
    }
}

}  // namespace
}  // namespace tarvel
