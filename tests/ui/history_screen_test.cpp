// The history list and the commit detail, painted into a scene and read back.
#include "ui/history_screen.hpp"

#include "git/snapshot_loader.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <variant>

namespace tarvel {
namespace {

using vesk_ui::scene::FillCmd;
using vesk_ui::scene::PathEl;
using vesk_ui::scene::StrokeCmd;

CommitRecord commit(std::string id, std::vector<std::string> parents, std::vector<RefLabel> refs = {}) {
    CommitRecord c;
    c.id = std::move(id);
    c.summary = "Summary of " + c.id.substr(0, 4);
    c.author_name = "Jane Doe";
    c.author_email = "jane@example.com";
    c.relative_time = "2 hours ago";
    c.parents = std::move(parents);
    c.refs = std::move(refs);
    return c;
}

struct HistoryPaint : ::testing::Test {
    TextRenderer renderer;
    Theme theme = Theme::light();
    Scene scene;
    RepoSnapshot snapshot;
    HistoryGraph graph;
    const Rect list{100, 50, 700, 750};

    HistoryListPaint paint(std::uint64_t selected = 99, double scroll = 0) {
        graph = assign_history_lanes(snapshot.history);
        return paint_history_list({scene, renderer, Affine::identity(), theme}, list, snapshot, graph, selected,
                                  scroll);
    }
    std::vector<FillCmd> fills_of(Color c) const {
        std::vector<FillCmd> out;
        for (const auto& cmd : scene.commands())
            if (auto* f = std::get_if<FillCmd>(&cmd); f && f->brush == c) out.push_back(*f);
        return out;
    }
    // The graph's edges: the 2-pixel strokes (the row dividers are 1 wide).
    std::vector<StrokeCmd> strokes() const {
        std::vector<StrokeCmd> out;
        for (const auto& cmd : scene.commands())
            if (auto* s = std::get_if<StrokeCmd>(&cmd); s && s->style.width == 2) out.push_back(*s);
        return out;
    }
    const vesk_ui::scene::TextCmd* text(std::string_view t) const {
        for (const auto& cmd : scene.commands())
            if (auto* c = std::get_if<vesk_ui::scene::TextCmd>(&cmd); c && c->text == t) return c;
        return nullptr;
    }
};

std::string hex_id(char c) { return std::string(40, c); }

TEST_F(HistoryPaint, OneCommitPutsTheTextAndTheDotAfterOneLane) {
    snapshot.history = {commit(hex_id('a'), {})};
    HistoryListPaint painted = paint();
    ASSERT_EQ(painted.row_rects.size(), 1u);
    const auto* summary = text("Summary of aaaa");
    ASSERT_NE(summary, nullptr);
    EXPECT_DOUBLE_EQ(summary->transform.x0, list.x0 + 48);
    EXPECT_DOUBLE_EQ(summary->transform.y0, list.y0 + 10);  // no pills: first line
    auto dots = fills_of(theme.colors.graph_5);
    ASSERT_EQ(dots.size(), 1u);
    const auto b = dots[0].path.bounds();
    EXPECT_DOUBLE_EQ((b.x0 + b.x1) / 2, list.x0 + 25);
    EXPECT_DOUBLE_EQ(b.width(), 10);
    EXPECT_TRUE(fills_of(theme.colors.background).size() == 1u);  // only the list background: no hole
    EXPECT_NE(text("aaaaaaa"), nullptr);
    EXPECT_GE(painted.metrics.row_height, 68);
}

TEST_F(HistoryPaint, MergeDotHasAHoleAndCrossLaneEdgesCurve) {
    // c merges b (lane 0) and a side branch d in lane 1, which comes from a.
    snapshot.history = {commit(hex_id('c'), {hex_id('b'), hex_id('d')}), commit(hex_id('d'), {hex_id('a')}),
                        commit(hex_id('b'), {hex_id('a')}), commit(hex_id('a'), {})};
    paint();
    bool hole = false;
    for (const auto& f : fills_of(theme.colors.background))
        if (std::abs(f.path.bounds().width() - 4) < 1e-9) hole = true;
    EXPECT_TRUE(hole);
    bool merge_dot = false;
    for (const auto& cmd : scene.commands())
        if (auto* f = std::get_if<FillCmd>(&cmd); f && std::abs(f->path.bounds().width() - 13) < 1e-9) merge_dot = true;
    EXPECT_TRUE(merge_dot);
    int straight = 0, curved = 0;
    for (const auto& s : strokes()) {
        EXPECT_EQ(s.style.cap, vesk_ui::scene::Cap::Round);
        EXPECT_EQ(s.style.join, vesk_ui::scene::Join::Round);
        const auto els = s.path.elements();
        ASSERT_EQ(els.size(), 2u);
        if (els[1].verb == PathEl::Verb::CubicTo) {
            ++curved;
            EXPECT_EQ(s.brush, theme.colors.success);  // lane 1's colour
        } else {
            ++straight;
        }
    }
    EXPECT_GT(straight, 0);
    EXPECT_GT(curved, 0);
}

TEST_F(HistoryPaint, EdgeBetweenLaneZeroAndTwoTakesLaneTwosColour) {
    HistoryGraph g;
    g.rows = {0, 2};
    g.edges = {{0, 0, 1, 2}};
    g.width = 3;
    snapshot.history = {commit(hex_id('b'), {hex_id('a')}), commit(hex_id('a'), {})};
    paint_history_list({scene, renderer, Affine::identity(), theme}, list, snapshot, g, 0, 0);
    auto s = strokes();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].brush, theme.colors.warning);
    EXPECT_EQ(s[0].path.elements()[1].verb, PathEl::Verb::CubicTo);
}

TEST_F(HistoryPaint, EveryCommitHasARectangleWhateverTheScroll) {
    for (int i = 0; i < 40; ++i) snapshot.history.push_back(commit(std::string(39, 'a') + char('0' + i % 10), {}));
    HistoryListPaint painted = paint(0, 1500);
    ASSERT_EQ(painted.row_rects.size(), 40u);
    EXPECT_DOUBLE_EQ(painted.row_rects[0].y0, list.y0 - 1500);
    // One below the other, in order, however far out of the list.
    for (std::size_t i = 1; i < painted.row_rects.size(); ++i) {
        EXPECT_GE(painted.row_rects[i].y0, painted.row_rects[i - 1].y1) << i;
        EXPECT_DOUBLE_EQ(painted.row_rects[i].height(), painted.row_rects[0].height()) << i;
    }
    // Only rows inside the list are painted: the selected row 0 is far above it.
    EXPECT_TRUE(fills_of(theme.colors.accent).empty());
}

TEST_F(HistoryPaint, PillsStopAtTheFirstThatDoesNotFit) {
    const std::string long_name(80, 'x');
    snapshot.history = {commit(
        hex_id('a'), {},
        {{"HEAD", RefKind::Head}, {"main", RefKind::Branch}, {long_name, RefKind::Tag}, {"later", RefKind::Branch}})};
    paint();
    EXPECT_NE(text("HEAD"), nullptr);
    EXPECT_NE(text("main"), nullptr);
    EXPECT_EQ(text("later"), nullptr);
    // With pills the summary moves to the second line.
    const auto* summary = text("Summary of aaaa");
    ASSERT_NE(summary, nullptr);
    EXPECT_DOUBLE_EQ(summary->transform.y0, list.y0 + 9 + pill_height(renderer, 12) + 3);

    // A first pill too wide for the row is shown elided.
    scene.reset();
    snapshot.history = {commit(hex_id('a'), {}, {{long_name, RefKind::RemoteBranch}})};
    paint();
    bool elided = false;
    for (const auto& t : scene.texts()) elided |= t.size() > 3 && t.ends_with("\u2026") && t.starts_with("xx");
    EXPECT_TRUE(elided);
}

TEST_F(HistoryPaint, DetailRowsFollowWhatTheCommitHas) {
    CommitRecord root = commit(hex_id('a'), {});
    paint_commit_detail({scene, renderer, Affine::identity(), theme}, {0, 0, 600, 800}, root, 0);
    EXPECT_NE(text("commit"), nullptr);
    EXPECT_NE(text(hex_id('a').substr(0, 12)), nullptr);
    EXPECT_EQ(text("parents"), nullptr);
    EXPECT_EQ(text("refs"), nullptr);
    EXPECT_EQ(text("Changed files"), nullptr);
    EXPECT_NE(text("JD"), nullptr);

    scene.reset();
    CommitRecord full =
        commit(hex_id('b'), {hex_id('a'), hex_id('c')}, {{"HEAD", RefKind::Head}, {"main", RefKind::Branch}});
    full.body = "The body.";
    full.files = {{"src/x.cpp", std::nullopt, 3, 1, ChangeArea::Staged, ChangeKind::Modified}};
    // Wide enough for both parents whole.
    paint_commit_detail({scene, renderer, Affine::identity(), theme}, {0, 0, 800, 800}, full, 0);
    EXPECT_NE(text(hex_id('a') + ", " + hex_id('c')), nullptr);
    EXPECT_NE(text("HEAD, main"), nullptr);
    EXPECT_NE(text("Changed files"), nullptr);
    EXPECT_NE(text("+3 -1"), nullptr);
    ASSERT_NE(text("M"), nullptr);
    EXPECT_EQ(text("M")->brush, theme.colors.warning);

    // A long summary wraps and pushes the rest down.
    const double commit_y = text("commit")->transform.y0;
    scene.reset();
    full.summary = std::string(40, 'w') + " " + std::string(40, 'w') + " " + std::string(40, 'w');
    paint_commit_detail({scene, renderer, Affine::identity(), theme}, {0, 0, 600, 800}, full, 0);
    EXPECT_GT(text("commit")->transform.y0, commit_y);
}

// Fifty side commits on one root, joined by an octopus merge: fifty lanes at once.
void make_fifty_lane_history(const testing::TempRepo& repo) {
    repo.commit_file("a.txt", "root\n", "root");
    const auto made = testing::run_in(repo.path(),
                                      "t=$(git write-tree) && p= && for i in $(seq 1 50); do "
                                      "p=\"$p -p $(git commit-tree $t -p HEAD -m \"Side commit $i\")\" || exit 1; done && "
                                      "git reset -q --hard $(git commit-tree $t $p -m 'Merge fifty sides')");
    ASSERT_EQ(made.status, 0);
}

TEST(HistoryGraphCap, AFiftyLaneHistoryLeavesTheSummaryRoomFrom760PixelsOn) {
    testing::TempRepo repo;
    make_fifty_lane_history(repo);
    auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    ASSERT_GE(loaded->history_graph.width, 50u);
    const std::string author = testing::trimmed(repo.git("log -1 --format=%an"));
    TextRenderer renderer;
    const Theme theme = Theme::light();
    for (double window : {760.0, 1280.0, 1800.0}) {
        // The list's width in the window, as the root widget lays it out.
        const double width = std::min(std::max(window * 0.56, 420.0), window - 320);
        const Rect list{0, 0, width, 800};
        Scene scene;
        paint_history_list({scene, renderer, Affine::identity(), theme}, list, loaded->snapshot,
                           loaded->history_graph, 0, 0);
        int summaries = 0, marks = 0;
        for (const auto& cmd : scene.commands()) {
            const auto* t = std::get_if<vesk_ui::scene::TextCmd>(&cmd);
            if (!t) continue;
            if (t->text.starts_with("Side commit") || t->text == "Merge fifty sides") {
                ++summaries;
                EXPECT_LE(t->transform.x0, list.x0 + width / 3 + 30) << window;
                EXPECT_LT(t->transform.x0 + renderer.measure_weighted(t->text, 13, 1).width, list.x1 - 14) << window;
            }
            marks += t->text == "\u2026";
        }
        // Every row painted shows its whole summary and author.
        EXPECT_GE(summaries, 8) << window;
        EXPECT_GE(marks, 1) << window << ": the cut lanes are marked";
        EXPECT_EQ(std::ranges::count(scene.texts(), author), summaries) << window;
        // Nothing of the graph is drawn over the text column.
        const double text_x = history_text_column(list.x0, width, loaded->history_graph.width);
        for (const auto& cmd : scene.commands())
            if (const auto* f = std::get_if<FillCmd>(&cmd); f && f->path.bounds().width() <= 13)
                EXPECT_LT(f->path.bounds().x1, text_x) << window;
    }
}

TEST(LabeledRow, LabelThenValueSeventyToTheRight) {
    TextRenderer renderer;
    Scene scene;
    const Theme theme = Theme::light();
    EXPECT_DOUBLE_EQ(
        paint_labeled_row({scene, renderer, Affine::identity(), theme}, "date", "now", ValueFont::Plain, 10, 20), 42);
    auto texts = scene.commands();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_DOUBLE_EQ(std::get<vesk_ui::scene::TextCmd>(texts[1]).transform.x0, 80);
    EXPECT_EQ(std::get<vesk_ui::scene::TextCmd>(texts[0]).brush, theme.colors.text_secondary);
}

}  // namespace
}  // namespace tarvel
