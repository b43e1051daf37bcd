#include "app/core/history_lanes.hpp"
#include "app/core/sample_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvel {
namespace {

std::size_t count_kind(const FileDiff& diff, DiffLineKind kind) {
    return static_cast<std::size_t>(
        std::count_if(diff.lines.begin(), diff.lines.end(), [&](const DiffLine& line) { return line.kind == kind; }));
}

TEST(SampleRepository, HeaderListsAndRows) {
    const auto [snapshot, diff_map] = build_sample_repository();
    EXPECT_EQ(snapshot.name, "renderer");
    EXPECT_EQ(snapshot.head, "main");
    EXPECT_EQ(snapshot.path, "/var/workspace/renderer");
    EXPECT_EQ(snapshot.user_name, "Oswin");
    EXPECT_EQ(snapshot.staged.size(), 3u);
    EXPECT_EQ(snapshot.unstaged.size(), 3u);
    EXPECT_EQ(snapshot.untracked.size(), 2u);
    EXPECT_EQ(snapshot.history.size(), 8u);
    EXPECT_EQ(snapshot.branches.size(), 5u);
    EXPECT_EQ(std::count_if(snapshot.branches.begin(), snapshot.branches.end(),
                            [](const BranchRecord& b) { return b.is_remote; }),
              2);
    EXPECT_EQ(snapshot.tags.size(), 3u);
    EXPECT_EQ(snapshot.stashes.size(), 2u);
    EXPECT_EQ(snapshot.remotes.size(), 2u);
    EXPECT_EQ(snapshot.graph_width, 2u);
    EXPECT_EQ(diff_map.size(), 8u);

    // The first row is the merge with HEAD; the last has no parent; only row 0 lists files.
    EXPECT_EQ(snapshot.history.front().parents.size(), 2u);
    EXPECT_EQ(snapshot.history.front().refs.front(), (RefLabel{"HEAD", RefKind::Head}));
    EXPECT_TRUE(snapshot.history.back().parents.empty());
    EXPECT_EQ(snapshot.history.front().files.size(), 1u);
    EXPECT_EQ(snapshot.history.front().author_email, snapshot.user_email);
    for (std::size_t row = 1; row < snapshot.history.size(); ++row) EXPECT_TRUE(snapshot.history[row].files.empty());

    EXPECT_EQ(snapshot.branches[2].name, "fix/scene-leak");
    EXPECT_EQ(snapshot.branches[2].ahead, 1u);
    EXPECT_FALSE(snapshot.branches[2].upstream);
    EXPECT_FALSE(snapshot.tags[2].message);
    EXPECT_EQ(snapshot.tags[0].message, "Release 0.4.0 — lumet migration");
}

TEST(SampleRepository, LanesAreTheTablesAndStableUnderReassignment) {
    auto [snapshot, diff_map] = build_sample_repository();
    const std::vector<std::uint64_t> lanes{0, 1, 0, 1, 0, 0, 0, 0};
    for (std::size_t row = 0; row < lanes.size(); ++row) EXPECT_EQ(snapshot.history[row].lane, lanes[row]) << row;
    const HistoryGraph graph = assign_history_lanes(snapshot.history);
    EXPECT_EQ(graph.rows, lanes);
    EXPECT_EQ(graph.width, 2u);
}

TEST(SampleRepository, EveryEntryFindsItsDiffUnderItsOwnArea) {
    const auto [snapshot, diff_map] = build_sample_repository();
    std::size_t with_old_path = 0;
    for (const auto* list : {&snapshot.staged, &snapshot.unstaged, &snapshot.untracked}) {
        for (const ChangeEntry& entry : *list) {
            const DiffKey key{entry.path, entry.area == ChangeArea::Staged};
            ASSERT_TRUE(diff_map.contains(key)) << entry.path;
            EXPECT_FALSE(diff_map.at(key).hunks.empty()) << entry.path;
            if (entry.old_path) ++with_old_path;
        }
    }
    EXPECT_EQ(with_old_path, 1u);
    EXPECT_EQ(std::count_if(diff_map.begin(), diff_map.end(), [](const auto& kv) { return kv.second.previous_path.has_value(); }), 1);
    EXPECT_EQ(diff_map.at(staged_diff_key("src/gpu/device.cc")).previous_path, "src/gpu/adapter.cc");
}

TEST(SampleRepository, PatchesHaveTheDescribedShape) {
    const auto [snapshot, diff_map] = build_sample_repository();
    struct Case {
        DiffKey key;
        std::size_t hunks, added, deleted;
        bool is_new, is_deleted;
        std::string_view extension;
    };
    for (const Case& c : {
             Case{staged_diff_key("src/render/scene.cc"), 2, 8, 2, false, false, "cc"},
             Case{staged_diff_key("src/render/pipeline.cc"), 1, 20, 0, true, false, "cc"},
             Case{staged_diff_key("src/gpu/device.cc"), 1, 2, 2, false, false, "cc"},
             Case{worktree_diff_key("src/app.cc"), 1, 5, 3, false, false, "cc"},
             Case{worktree_diff_key("project.toml"), 1, 2, 1, false, false, "toml"},
             Case{worktree_diff_key("src/legacy/blit.cc"), 1, 0, 6, false, true, "cc"},
             Case{worktree_diff_key("docs/rendering.md"), 1, 11, 0, true, false, "md"},
             Case{worktree_diff_key("src/render/shaders/blur.wgsl"), 1, 9, 0, true, false, "wgsl"},
         }) {
        const FileDiff& diff = diff_map.at(c.key);
        EXPECT_EQ(diff.hunks.size(), c.hunks) << c.key.path;
        EXPECT_EQ(count_kind(diff, DiffLineKind::Added), c.added) << c.key.path;
        EXPECT_EQ(count_kind(diff, DiffLineKind::Deleted), c.deleted) << c.key.path;
        EXPECT_EQ(diff.is_new, c.is_new) << c.key.path;
        EXPECT_EQ(diff.is_deleted, c.is_deleted) << c.key.path;
        EXPECT_EQ(diff.extension, c.extension) << c.key.path;
    }
    // The row keeps the table's fixed counts, not the patch's.
    EXPECT_EQ(snapshot.staged[0].additions, 24u);
    EXPECT_EQ(snapshot.staged[0].deletions, 6u);
}

TEST(SampleRepository, EmptyHunkLineIsNumberedContext) {
    const auto [snapshot, diff_map] = build_sample_repository();
    const FileDiff& scene = diff_map.at(staged_diff_key("src/render/scene.cc"));
    const auto empty = std::find_if(scene.lines.begin(), scene.lines.end(), [](const DiffLine& line) {
        return line.kind == DiffLineKind::Context && line.text.empty();
    });
    ASSERT_NE(empty, scene.lines.end());
    EXPECT_TRUE(empty->old_line && empty->new_line);
    EXPECT_EQ(scene.hunks[0].heading, "class Scene {");
}

// Hunk headers whose counts disagree with their bodies: numbering follows the start numbers alone.
TEST(SampleRepository, LineNumbersFollowTheHunkStarts) {
    const auto [snapshot, diff_map] = build_sample_repository();
    const auto numbers = [](const FileDiff& diff, DiffLineKind kind, bool old_side) {
        std::vector<std::uint32_t> out;
        for (const DiffLine& line : diff.lines) {
            if (line.kind != kind) continue;
            const auto& number = old_side ? line.old_line : line.new_line;
            EXPECT_FALSE(old_side ? line.new_line : line.old_line) << line.text;
            out.push_back(number.value_or(0));
        }
        return out;
    };
    EXPECT_EQ(numbers(diff_map.at(worktree_diff_key("src/legacy/blit.cc")), DiffLineKind::Deleted, true),
              (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(numbers(diff_map.at(worktree_diff_key("docs/rendering.md")), DiffLineKind::Added, false),
              (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    const FileDiff& scene = diff_map.at(staged_diff_key("src/render/scene.cc"));
    ASSERT_EQ(scene.hunks.size(), 2u);
    const DiffLine& second = scene.lines[scene.hunks[1].first_line + 1];
    EXPECT_EQ(second.old_line, 48u);
    EXPECT_EQ(second.new_line, 50u);
    const DiffLine& last_of_first = scene.lines[scene.hunks[0].end_line - 1];
    EXPECT_EQ(last_of_first.old_line, 20u);  // nine old-side lines from 12
    EXPECT_EQ(last_of_first.new_line, 21u);  // ten new-side lines from 12, though the header says eleven
}

}  // namespace
}  // namespace tarvel
