// The Branches panel painted on its own: its zones, the current-branch line, rows that do not
// fit, and remote URLs shown without their password.
#include "ui/branches_panel.hpp"
#include "ui/hit_zones.hpp"

#include "git/snapshot_loader.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using Target = BranchPanelTarget;

BranchRecord branch(std::string name, bool head = false, bool remote = false) {
    return {std::move(name), "abc1234", std::nullopt, 0, 0, head, remote};
}

struct BranchesPanel : ::testing::Test {
    TextRenderer renderer;
    Theme theme = Theme::light();
    Scene scene;
    RepoSnapshot snapshot = [] {
        RepoSnapshot s = empty_snapshot();
        s.head = "main";
        s.branches = {branch("feature"), branch("main", true), branch("origin/main", false, true)};
        s.stashes = {{"WIP on main: one", "main", 0}, {"WIP on main: two", "main", 1}};
        return s;
    }();

    BranchesPanelPaint paint(Rect panel = {0, 92, 1280, 800}) {
        scene.reset();
        return paint_branches_panel({scene, renderer, Affine{}, theme}, panel, snapshot, std::nullopt, {});
    }
    bool shows(std::string_view wanted) const {
        for (const std::string& t : scene.texts())
            if (t.find(wanted) != std::string::npos) return true;
        return false;
    }
};

TEST_F(BranchesPanel, RecordsRemoteButtonsBranchesAndStashesInTestingOrder) {
    snapshot.branches[2].behind = 4;
    const auto painted = paint();
    std::vector<Target> targets;
    for (const BranchRow& row : painted.rows) targets.push_back(row.target);
    const std::vector<Target> expected = {
        Target::Remote{RemoteKind::Push},
        Target::Remote{RemoteKind::Pull},
        Target::Remote{RemoteKind::Fetch},
        Target::Delete{"feature"},
        Target::Checkout{"feature"},
        Target::Checkout{"origin/main"},
        Target::ApplyStash{0},
        Target::ApplyStash{1},
    };
    EXPECT_EQ(targets, expected);
    for (const BranchRow& row : painted.rows)
        EXPECT_EQ(first_branch_hit(painted.rows, row.rect.center().x, row.rect.center().y), row.target);
    // Push stands rightmost, 16 from the edge; the buttons run leftwards 8 apart.
    EXPECT_DOUBLE_EQ(painted.rows[0].rect.x1, 1280 - 16);
    EXPECT_DOUBLE_EQ(painted.rows[1].rect.x1, painted.rows[0].rect.x0 - 8);
    EXPECT_DOUBLE_EQ(painted.rows[2].rect.x1, painted.rows[1].rect.x0 - 8);
    EXPECT_TRUE(shows("stash@{1}"));
    const auto texts = scene.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "✕"), 1);
    // Only a branch apart from its upstream shows arrows.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "↑0 ↓4"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "↑0 ↓0"), 0);
}

TEST_F(BranchesPanel, OnlyTheHoveredRemoteButtonIsDrawnHovered) {
    // The first fill inside a button's rectangle is its face.
    const auto face = [&](const Rect& rect) {
        for (const auto& command : scene.commands())
            if (const auto* fill = std::get_if<vesk_ui::scene::FillCmd>(&command);
                fill && fill->path.bounds().intersect(rect) == fill->path.bounds() && !fill->path.bounds().empty())
                return fill->brush;
        return Color{};
    };
    const auto rest = paint();
    const Color pull_at_rest = face(rest.rows[1].rect), fetch_at_rest = face(rest.rows[2].rect);
    ASSERT_NE(fetch_at_rest, Color{});
    scene.reset();
    paint_branches_panel({scene, renderer, Affine{}, theme}, {0, 92, 1280, 800}, snapshot, RemoteKind::Pull, {});
    EXPECT_NE(face(rest.rows[1].rect), pull_at_rest);
    EXPECT_EQ(face(rest.rows[2].rect), fetch_at_rest);
}

TEST_F(BranchesPanel, AnUnbornBranchIsShownWithNoCommitsYet) {
    testing::TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.git("add a.txt");
    ASSERT_NE(repo.git("status").find("On branch main\n\nNo commits yet"), std::string::npos);
    snapshot = load_repository_snapshot(repo.path())->snapshot;
    EXPECT_EQ(snapshot.head, "main");
    EXPECT_EQ(current_branch_line(snapshot), "No commits yet");
    paint();
    EXPECT_TRUE(shows("main"));
    EXPECT_TRUE(shows("No commits yet"));
    EXPECT_FALSE(shows("detached"));
}

TEST_F(BranchesPanel, CurrentBranchLine) {
    struct Case {
        const char* name;
        std::vector<BranchRecord> branches;
        std::string line;
    };
    BranchRecord tracked = branch("main", true);
    tracked.upstream = "origin/main";
    tracked.ahead = 2;
    tracked.behind = 5;
    BranchRecord untracked = branch("topic", true);
    untracked.ahead = 1;
    const Case cases[] = {
        {"tracked", {branch("other"), tracked}, "origin/main  ↑2 ↓5"},
        {"no upstream", {untracked}, "no upstream  ↑1 ↓0"},
        {"detached", {branch("main")}, "detached"},
        {"no branches", {}, "detached"},
    };
    for (const Case& c : cases) {
        snapshot.branches = c.branches;
        snapshot.head = "detached @ 1234567";
        EXPECT_EQ(current_branch_line(snapshot), c.line) << c.name;
        paint();
        EXPECT_TRUE(shows(c.line)) << c.name;
    }
}

TEST_F(BranchesPanel, RowsThatDoNotFitAreNeitherPaintedNorClickable) {
    snapshot.branches.clear();
    for (int i = 0; i < 200; ++i) snapshot.branches.push_back(branch("topic-" + std::to_string(i)));
    const auto painted = paint({0, 92, 1280, 800});
    const auto checkouts = std::count_if(painted.rows.begin(), painted.rows.end(), [](const BranchRow& row) {
        return std::holds_alternative<Target::Checkout>(row.target.value);
    });
    EXPECT_GT(checkouts, 0);
    EXPECT_LT(checkouts, 200);
    const Rect body = branches_panel_layout({0, 92, 1280, 800}).branches;
    for (const BranchRow& row : painted.rows) {
        if (std::holds_alternative<Target::Checkout>(row.target.value)) {
            EXPECT_LT(row.rect.y0, body.y1);
        }
    }
    EXPECT_TRUE(shows("200"));  // the card's count still gives the full number
    EXPECT_FALSE(shows("topic-199"));
}

// Long branch names, tag messages and stash messages keep to one line in their own row: no
// text of the panel is drawn over another, and the long ones end in an ellipsis.
TEST_F(BranchesPanel, LongNamesAndMessagesStayInTheirRows) {
    const std::string long_name = "feature/" + std::string(60, 'n');  // 68 characters
    const std::string tag_message = "Release " + std::string(100, 't') + "\n\nwith a body line";
    const std::string stash_message = "WIP on main: " + std::string(100, 's');
    snapshot.branches = {branch(long_name), branch("main", true), branch("next")};
    snapshot.tags = {{"v1.0", "abc1234", tag_message}, {"v1.1", "def5678", "short"}};
    snapshot.stashes = {{stash_message, "main", 0}, {"WIP on main: two", "main", 1}};
    snapshot.remotes = {{"origin", "https://example.com/" + std::string(150, 'r') + ".git"}, {"backup", "git@h:r"}};
    for (const double width : {700.0, 1280.0}) {
        SCOPED_TRACE(width);
        paint({0, 92, width, 800});
        std::vector<std::pair<std::string, Rect>> boxes;
        for (const auto& command : scene.commands())
            if (const auto* t = std::get_if<vesk_ui::scene::TextCmd>(&command)) {
                const auto extent = renderer.measure_styled(t->text, t->style, t->wrap_width);
                boxes.push_back({t->text,
                                 {t->transform.x0, t->transform.y0, t->transform.x0 + extent.width,
                                  t->transform.y0 + extent.height}});
            }
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_TRUE(boxes[i].second.intersect(boxes[j].second).empty())
                    << boxes[i].first << " over " << boxes[j].first;
        for (const std::string_view start : {"feature/nnn", "Release ttt", "WIP on main: sss", "https://example"}) {
            const auto it =
                std::find_if(boxes.begin(), boxes.end(), [&](const auto& b) { return b.first.starts_with(start); });
            ASSERT_NE(it, boxes.end()) << start;
            EXPECT_TRUE(it->first.ends_with("…")) << it->first;
            EXPECT_EQ(it->first.find('\n'), std::string::npos) << it->first;
        }
    }
}

TEST_F(BranchesPanel, RemoteUrlsAreShownWithoutTheirPassword) {
    snapshot.remotes = {{"origin", "https://jane:s3cret@example.com/repo.git"}, {"backup", "git@host:repo.git"}};
    paint();
    EXPECT_TRUE(shows("https://jane:***@example.com/repo.git"));
    EXPECT_TRUE(shows("git@host:repo.git"));
    EXPECT_FALSE(shows("s3cret"));
    EXPECT_EQ(snapshot.remotes[0].url, "https://jane:s3cret@example.com/repo.git");
}

}  // namespace
}  // namespace tarvel
