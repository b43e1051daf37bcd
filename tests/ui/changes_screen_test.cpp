// The change list panel painted on its own: the zones it records and the texts it shows.
#include "ui/changes_screen.hpp"
#include "ui/hit_zones.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel {
namespace {

using K = ChangeTargetKind;
using vesk_ui::scene::TextCmd;

ChangeEntry entry(std::string path, ChangeArea area, ChangeKind kind = ChangeKind::Modified,
                  std::uint32_t additions = 0, std::uint32_t deletions = 0) {
    return {std::move(path), std::nullopt, additions, deletions, area, kind};
}

struct ChangesPanel : ::testing::Test {
    TextRenderer renderer;
    Theme theme = Theme::light();
    Scene scene;
    Rect panel{0, 56, 320, 800};
    RepoSnapshot snapshot = [] {
        RepoSnapshot s = empty_snapshot();
        s.head = "main";
        s.user_name = "Jane Doe";
        s.user_email = "jane@example.com";
        return s;
    }();

    ChangesScreenPaint paint(std::optional<ChangeArea> area = std::nullopt, std::uint64_t index = 0, double scroll = 0,
                             std::string_view message = "") {
        scene.reset();
        return paint_changes_screen({scene, renderer, Affine{}, theme}, panel, snapshot, area, index, scroll, message);
    }
    const TextCmd* text(std::string_view wanted) const {
        for (const auto& command : scene.commands())
            if (const auto* t = std::get_if<TextCmd>(&command); t && t->text == wanted) return t;
        return nullptr;
    }
    double list_bottom() const { return panel.y1 - changes_panel_metrics(renderer, theme).commit_box_height; }
};

std::vector<ChangeListTarget> targets(const ChangesScreenPaint& paint) {
    std::vector<ChangeListTarget> out;
    for (const ChangeRow& row : paint.rows) out.push_back(row.target);
    return out;
}

TEST_F(ChangesPanel, RecordsSectionsRowsAndCommitBoxInTestingOrder) {
    // A conflicted entry sits among the staged changes with area Unstaged; its zones carry Staged.
    // While it is unresolved the Commit button is disabled and records no zone.
    snapshot.staged = {entry("conflict.txt", ChangeArea::Unstaged, ChangeKind::Conflicted)};
    snapshot.unstaged = {entry("a.txt", ChangeArea::Unstaged), entry("b.txt", ChangeArea::Unstaged)};
    const auto painted = paint(ChangeArea::Unstaged, 1, 0, "Fix it");
    const std::vector<ChangeListTarget> expected = {
        {K::UnstageAllLink, ChangeArea::Staged, 0}, {K::ToggleFile, ChangeArea::Staged, 0},
        {K::SelectRow, ChangeArea::Staged, 0},      {K::StageAllLink, ChangeArea::Unstaged, 0},
        {K::ToggleFile, ChangeArea::Unstaged, 0},   {K::SelectRow, ChangeArea::Unstaged, 0},
        {K::ToggleFile, ChangeArea::Unstaged, 1},   {K::SelectRow, ChangeArea::Unstaged, 1},
        {K::FocusMessage, ChangeArea::Staged, 0},
    };
    EXPECT_EQ(targets(painted), expected);
    for (const ChangeRow& row : painted.rows) {
        // Every row's own centre reaches its own target: no earlier row covers it.
        EXPECT_EQ(first_change_hit(painted.rows, row.rect.center().x, row.rect.center().y), row.target);
    }
    // The row body stops space_a short of its button, so a press between them hits neither.
    EXPECT_DOUBLE_EQ(painted.rows[2].rect.x1, painted.rows[1].rect.x0 - theme.space_a);
    EXPECT_FALSE(first_change_hit(painted.rows, painted.rows[1].rect.x0 - 1, painted.rows[1].rect.center().y));
    // The conflict shows "!" in the danger colour and a "+" that marks it resolved; the empty
    // untracked section says so and has no link.
    ASSERT_TRUE(text("!"));
    EXPECT_EQ(text("!")->brush, theme.colors.danger);
    EXPECT_FALSE(text("−"));
    EXPECT_TRUE(text("— nothing here —"));
    EXPECT_EQ(painted.commit_input_rect, painted.rows[8].rect);
}

TEST_F(ChangesPanel, CommitButtonLabelAndWhenItIsEnabled) {
    struct Case {
        std::size_t staged;
        std::string_view message;
        std::string label;
        bool zone;
    };
    const Case cases[] = {
        {0, "message", "Commit", false},        {1, "message", "Commit 1 file", true},
        {3, "message", "Commit 3 files", true}, {3, " \n\t ", "Commit 3 files", false},
        {1, "", "Commit 1 file", false},
    };
    for (const Case& c : cases) {
        snapshot.staged.assign(c.staged, entry("f.txt", ChangeArea::Staged));
        const auto painted = paint(std::nullopt, 0, 0, c.message);
        EXPECT_TRUE(text(c.label)) << c.label;
        const bool has_zone = !painted.rows.empty() && painted.rows.back().target.kind == K::CommitButton;
        EXPECT_EQ(has_zone, c.zone) << c.label << " with \"" << c.message << "\"";
    }
}

TEST_F(ChangesPanel, RowTextsNameDirectoryCountsAndIdentity) {
    snapshot.unstaged = {entry("src/ui/deep/view.cpp", ChangeArea::Unstaged, ChangeKind::Modified, 3, 1),
                         entry("README.md", ChangeArea::Unstaged)};
    paint();
    EXPECT_TRUE(text("view.cpp"));
    EXPECT_TRUE(text("src/ui/deep"));
    EXPECT_TRUE(text("+3 -1"));
    EXPECT_TRUE(text("README.md"));
    EXPECT_FALSE(text("+0 -0"));
    EXPECT_TRUE(text("Jane Doe <jane@example.com>"));
    EXPECT_TRUE(text("on main"));

    snapshot.user_name.clear();
    paint();
    EXPECT_TRUE(text("Set git identity"));
}

TEST_F(ChangesPanel, ScrolledRowsAndHeadersAreCutToTheListArea) {
    for (int i = 0; i < 40; ++i) snapshot.unstaged.push_back(entry("file" + std::to_string(i), ChangeArea::Unstaged));
    snapshot.untracked = {entry("new.txt", ChangeArea::Untracked, ChangeKind::Untracked)};
    const double bottom = list_bottom();
    for (double scroll : {0.0, 70.0, 400.0}) {
        const auto painted = paint(std::nullopt, 0, scroll);
        for (const ChangeRow& row : painted.rows) {
            if (row.target.kind == K::FocusMessage || row.target.kind == K::CommitButton) continue;
            EXPECT_GE(row.rect.y0, panel.y0) << "scroll " << scroll;
            EXPECT_LE(row.rect.y1, bottom) << "scroll " << scroll;
            EXPECT_FALSE(row.rect.empty()) << "scroll " << scroll;
        }
        // The untracked header lies far below the list: no link for it at any of these offsets.
        for (const ChangeRow& row : painted.rows) EXPECT_NE(row.target.area, ChangeArea::Untracked);
    }
    // Scrolled down a little, the unstaged header is cut at the top, not dropped.
    const auto painted = paint(std::nullopt, 0, 70);
    const auto link = std::find_if(painted.rows.begin(), painted.rows.end(),
                                   [](const ChangeRow& r) { return r.target.kind == K::StageAllLink; });
    ASSERT_NE(link, painted.rows.end());
    EXPECT_DOUBLE_EQ(link->rect.y0, panel.y0);
}

TEST(ChangePaths, FileNameAndParent) {
    struct Case {
        std::string_view path, name, parent;
    };
    for (auto [path, name, parent] :
         {Case{"README.md", "README.md", ""}, {"a/b/c.txt", "c.txt", "a/b"}, {"dir/", "", "dir"}, {"", "", ""}}) {
        EXPECT_EQ(path_file_name(path), name) << path;
        EXPECT_EQ(path_parent(path), parent) << path;
    }
}

}  // namespace
}  // namespace tarvel
