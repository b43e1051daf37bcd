// The diff view painted on its own: hunk buttons and their zones, the two layouts, number
// columns, visible blanks and wrapped lines.
#include "ui/diff_view.hpp"
#include "ui/diff_rows.hpp"
#include "ui/hit_zones.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using vesk_ui::scene::TextCmd;

// Two hunks of a file; `long_line` is the first added line.
FileDiff two_hunks(const std::string& long_line = "int added = 1;") {
    return parse_unified_diff("src/view.cpp", "cpp",
                              "diff --git a/src/view.cpp b/src/view.cpp\n"
                              "--- a/src/view.cpp\n"
                              "+++ b/src/view.cpp\n"
                              "@@ -1,3 +1,4 @@ void first_function_with_a_rather_long_heading_name()\n"
                              " int keep = 0;\n"
                              "-int old = 1;\n"
                              "+" +
                                  long_line +
                                  "\n"
                                  "+int more = 2;\n"
                                  " int tail = 3;\n"
                                  "@@ -20,2 +21,2 @@\n"
                                  "-x\tspaced  out\n"
                                  "+y\n"
                                  " z\n");
}

struct DiffView : ::testing::Test {
    TextRenderer renderer;
    Theme theme = Theme::light();
    Scene scene;
    Rect rect{320, 92, 1280, 800};
    ViewSettings settings;

    DiffViewPaint paint(const FileDiff& diff, HunkButtons buttons = HunkButtons::StageAndDiscard,
                        std::optional<std::uint64_t> pending = {}, std::optional<std::uint64_t> hovered = {}) {
        scene.reset();
        return paint_diff_view({scene, renderer, Affine{}, theme}, rect, diff, settings, hovered, 0, buttons, pending);
    }
    std::vector<std::string> texts() const { return scene.texts(); }
    std::size_t count(std::string_view wanted) const {
        const auto all = texts();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), wanted));
    }
    const TextCmd* text_starting(std::string_view prefix) const {
        for (const auto& command : scene.commands())
            if (const auto* t = std::get_if<TextCmd>(&command); t && t->text.starts_with(prefix)) return t;
        return nullptr;
    }
};

TEST_F(DiffView, HunkButtonsByDiffSideAndConfirmation) {
    struct Case {
        const char* name;
        HunkButtons buttons;
        std::optional<std::uint64_t> pending;
        std::vector<HunkButtonZone> zones;  // rectangles not compared
        std::size_t discard, armed, stage, unstage;
    };
    const Case cases[] = {
        {"work tree: stage and discard per hunk",
         HunkButtons::StageAndDiscard,
         {},
         {{0, {}, HunkAction::Toggle},
          {0, {}, HunkAction::Discard},
          {1, {}, HunkAction::Toggle},
          {1, {}, HunkAction::Discard}},
         2,
         0,
         2,
         0},
        {"staged: only unstage",
         HunkButtons::Unstage,
         {},
         {{0, {}, HunkAction::Toggle}, {1, {}, HunkAction::Toggle}},
         0,
         0,
         0,
         2},
        {"second hunk armed",
         HunkButtons::StageAndDiscard,
         1,
         {{0, {}, HunkAction::Toggle},
          {0, {}, HunkAction::Discard},
          {1, {}, HunkAction::Toggle},
          {1, {}, HunkAction::Discard}},
         1,
         1,
         2,
         0},
        {"conflicted: none", HunkButtons::None, {}, {}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto painted = paint(two_hunks(), c.buttons, c.pending);
        for (auto& zone : painted.zones) zone.rect = {};
        EXPECT_EQ(painted.zones, c.zones) << c.name;
        EXPECT_EQ(count("Discard"), c.discard) << c.name;
        EXPECT_EQ(count("Discard?"), c.armed) << c.name;
        EXPECT_EQ(count("Stage hunk"), c.stage) << c.name;
        EXPECT_EQ(count("Unstage hunk"), c.unstage) << c.name;
    }
}

TEST_F(DiffView, ButtonsOfOneHunkShareARowAndEachZoneHitsItself) {
    rect.x1 = 760;  // too narrow for the first hunk's heading
    const auto painted = paint(two_hunks());
    ASSERT_EQ(painted.zones.size(), 4u);
    const auto& toggle = painted.zones[0].rect;
    const auto& discard = painted.zones[1].rect;
    EXPECT_DOUBLE_EQ(toggle.x1, rect.x1 - theme.space_b);
    EXPECT_DOUBLE_EQ(discard.x1, toggle.x0 - theme.space_b);
    EXPECT_DOUBLE_EQ(toggle.y0, discard.y0);
    for (const auto& zone : painted.zones) {
        const auto hit = hit_hunk_button(painted.zones, zone.rect.center().x, zone.rect.center().y);
        ASSERT_TRUE(hit);
        EXPECT_EQ(*hit, std::pair(zone.hunk, zone.action));
    }
    // The long heading is elided to end before the Discard button.
    const TextCmd* header = text_starting("@@ -1,3 +1,4 @@");
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->text.ends_with("…"));
    EXPECT_LE(header->transform.x0 + renderer.measure_styled(header->text, header->style).width,
              discard.x0 - theme.space_b + 0.01);
}

TEST_F(DiffView, PointingAtOneHunksButtonsDrawsBothOfThemHovered) {
    // The first fill inside a button's rectangle is its face.
    const auto face = [&](const Rect& rect) {
        for (const auto& command : scene.commands())
            if (const auto* fill = std::get_if<vesk_ui::scene::FillCmd>(&command);
                fill && !fill->path.bounds().empty() && fill->path.bounds().intersect(rect) == fill->path.bounds())
                return fill->brush;
        return Color{};
    };
    const auto rest = paint(two_hunks());
    std::vector<Color> at_rest;
    for (const auto& zone : rest.zones) at_rest.push_back(face(zone.rect));
    const auto hovered = paint(two_hunks(), HunkButtons::StageAndDiscard, std::nullopt, 1);
    ASSERT_EQ(hovered.zones.size(), at_rest.size());
    for (std::size_t i = 0; i < hovered.zones.size(); ++i) {
        ASSERT_NE(at_rest[i], Color{});
        if (hovered.zones[i].hunk == 1) EXPECT_NE(face(hovered.zones[i].rect), at_rest[i]) << i;
        else EXPECT_EQ(face(hovered.zones[i].rect), at_rest[i]) << i;
    }
}

TEST_F(DiffView, SplitLayoutPairsLinesAndRecordsNoZones) {
    settings.diff_layout = DiffLayout::Split;
    const FileDiff diff = two_hunks();
    const auto painted = paint(diff);
    EXPECT_TRUE(painted.zones.empty());
    EXPECT_EQ(count("Stage hunk"), 0u);
    EXPECT_EQ(painted.content_rows, split_rows(diff).size());
    EXPECT_LT(painted.content_rows, diff.lines.size());
    // Headers stand whole on both sides; the deleted and the first added line share a row.
    const TextCmd* header = text_starting("@@ -1,3 +1,4 @@");
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->text.ends_with("…"));
    EXPECT_EQ(count("@@ -20,2 +21,2 @@"), 2u);
    const TextCmd* old_line = text_starting("int old");
    const TextCmd* new_line = text_starting("int added");
    ASSERT_TRUE(old_line && new_line);
    EXPECT_DOUBLE_EQ(old_line->transform.y0, new_line->transform.y0);
    EXPECT_LT(old_line->transform.x0, (rect.x0 + rect.x1) / 2);
    EXPECT_GT(new_line->transform.x0, (rect.x0 + rect.x1) / 2);
}

// Long lines on either side of the split layout stop at their own cell: nothing of the old
// text is drawn over the new side's number column, nor into a new side that has no line.
TEST_F(DiffView, SplitCellsCutLongLinesAtTheirOwnEdge) {
    settings.diff_layout = DiffLayout::Split;
    const std::string context(200, 'c'), first(200, 'd'), second(200, 'e');
    const FileDiff diff =
        parse_unified_diff("a.txt", "txt", "@@ -1,3 +1,2 @@\n " + context + "\n-" + first + "\n-" + second + "\n+x\n");
    const auto painted = paint(diff);
    const auto image = vesk_ui::scene::render_image(scene, renderer, 1280, 800, 1.0);
    const double mid = (rect.x0 + rect.x1) / 2, row = painted.metrics.row_height;
    const std::uint32_t blank = image.at(1000, 700);  // below the last row
    // Row 1 holds the context line on both sides, row 3 the second deleted line beside nothing.
    struct Case {
        int row;
        double x0, x1;  // a stretch of the new side that only the old text could reach
    };
    for (const Case c : {Case{1, mid + 2, mid + 20}, Case{3, mid + 2, rect.x1 - 1}}) {
        const int top = static_cast<int>(std::ceil(rect.y0 + row * c.row)) + 1;
        const int bottom = static_cast<int>(std::floor(rect.y0 + row * (c.row + 1))) - 1;
        int inked = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = static_cast<int>(c.x0); x < static_cast<int>(c.x1); ++x) inked += image.at(x, y) != blank;
        EXPECT_EQ(inked, 0) << "row " << c.row;
    }
    // The old side is still drawn up to its edge.
    const int y = static_cast<int>(rect.y0 + row * 3.5);
    int old_ink = 0;
    for (int x = static_cast<int>(mid) - 40; x < static_cast<int>(mid) - 2; ++x) old_ink += image.at(x, y) != blank;
    EXPECT_GT(old_ink, 0);
}

TEST_F(DiffView, BinaryAndEmptyDiffsShowAMessageOnly) {
    FileDiff binary = two_hunks();
    binary.is_binary = true;
    FileDiff over_limit = binary;  // a text file too large for the diff to read
    over_limit.over_size_limit = true;
    const FileDiff empty = parse_unified_diff("a.txt", "txt", "");
    using Case = std::pair<const FileDiff*, const char*>;
    for (auto [diff, message] :
         {Case{&binary, "Binary file — no textual diff"}, Case{&over_limit, "File over 1 MiB — no textual diff"},
          Case{&empty, "No changes to display"}}) {
        const auto painted = paint(*diff);
        EXPECT_EQ(texts(), std::vector<std::string>{message});
        EXPECT_TRUE(painted.zones.empty());
        EXPECT_GE(painted.metrics.row_height, 18.0);
    }
}

TEST_F(DiffView, NumberColumnsFitTheLargestLastLineNumber) {
    struct Case {
        const char* patch;
        std::size_t digits;
    };
    const Case cases[] = {
        {"@@ -1,1 +1,1 @@\n-a\n+b\n", 2},
        {"@@ -99998,2 +99998,3 @@\n a\n+b\n c\n", 6},
        {"@@ -9998,2 +9998,2 @@\n a\n-b\n", 4},
        {"diff --git a/x b/x\nBinary files differ\n", 2},
    };
    for (const Case& c : cases) {
        const FileDiff diff = parse_unified_diff("x", "x", c.patch);
        EXPECT_EQ(line_number_digits(diff), c.digits) << c.patch;
        const DiffMetrics m = diff_metrics(renderer, diff, theme);
        const double w = measure_mono(renderer, std::string(c.digits, '0'), 12.5f).width;
        EXPECT_DOUBLE_EQ(m.old_number_right, std::max(2 * theme.space_a + w, 40.0)) << c.patch;
        EXPECT_DOUBLE_EQ(m.new_number_right, m.old_number_right + std::max(2 * theme.space_a + w, 44.0));
        EXPECT_DOUBLE_EQ(m.marker_left, std::max(3 * theme.space_a + m.new_number_right, 96.0));
    }
}

TEST_F(DiffView, VisibleBlanksAreMarkersAndOnlyWhenAsked) {
    paint(two_hunks());
    EXPECT_EQ(count("·"), 0u);
    settings.show_whitespace = true;
    paint(two_hunks());
    // "int keep = 0;" alone has three spaces; every one becomes a muted marker.
    EXPECT_GE(count("·"), 3u);
    const TextCmd* tab = text_starting("→");
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->brush, theme.colors.text_muted);
    EXPECT_EQ(tab->text, "→      ");  // the tab after "x" runs to column 8
}

TEST_F(DiffView, WrappedLinesPushLaterRowsAndButtonsDown) {
    const std::string long_line = "int added = " + std::string(400, '7') + ";";
    const auto flat = paint(two_hunks(long_line));
    settings.wrap_lines = true;
    const auto wrapped = paint(two_hunks(long_line));
    const double row = wrapped.metrics.row_height;
    const double extra = wrapped.zones[2].rect.y0 - flat.zones[2].rect.y0;
    EXPECT_GT(extra, 0);
    EXPECT_NEAR(std::fmod(extra, row), 0, 1e-9);
    // The rows the scroll limit counts grow by the same rows.
    EXPECT_EQ(flat.content_rows, two_hunks().lines.size());
    EXPECT_EQ(wrapped.content_rows, flat.content_rows + static_cast<std::size_t>(std::lround(extra / row)));
    // Every piece of the long line stays left of the view's right edge, and together they hold the line.
    std::string joined;
    for (const auto& command : scene.commands())
        if (const auto* t = std::get_if<TextCmd>(&command); t && t->text.find('7') != std::string::npos) {
            EXPECT_LE(t->transform.x0 + renderer.measure_styled(t->text, t->style).width, rect.x1);
            joined += t->text;
        }
    EXPECT_NE(joined.find(std::string(400, '7')), std::string::npos);
}

}  // namespace
}  // namespace tarvel
