#include "app/sample_repository.hpp"
#include "git/history_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tarvel {
namespace {

std::size_t count_kind(const FileDiff& diff, DiffLineKind kind) {
    return static_cast<std::size_t>(
        std::count_if(diff.lines.begin(), diff.lines.end(), [&](const DiffLine& line) { return line.kind == kind; }));
}

TEST(SampleRepository, HeaderListsAndRows) {
    const auto [snapshot, diff_map, history_graph] = build_sample_repository();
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

// The fixed data set other screens and shots are drawn from, row by row.
TEST(SampleRepository, TablesAsListed) {
    const auto [snapshot, diff_map, history_graph] = build_sample_repository();
    struct Row {
        std::string_view id, summary, author, relative_time;
        std::int64_t time;
        std::vector<std::string> parents;
        std::vector<RefLabel> refs;
    };
    const Row rows[] = {
        {"a1b2c3d",
         "Merge branch 'feature/quarn-pipeline'",
         "Oswin",
         "2 hr ago",
         1719750000,
         {"b2c3d4e", "9f8e7d6"},
         {{"HEAD", RefKind::Head}, {"main", RefKind::Branch}}},
        {"9f8e7d6",
         "Add compute blur pass",
         "Dana Kowal",
         "5 hr ago",
         1719739000,
         {"3a2b1c0"},
         {{"feature/quarn-pipeline", RefKind::Branch}}},
        {"b2c3d4e", "Cache bind groups per material", "Oswin", "yesterday", 1719660000, {"7d6e5f4"}, {}},
        {"3a2b1c0",
         "Sketch the pipeline builder",
         "Dana Kowal",
         "yesterday",
         1719655000,
         {"7d6e5f4"},
         {{"origin/feature/quarn-pipeline", RefKind::RemoteBranch}}},
        {"7d6e5f4",
         "Release 0.4.0 — lumet migration",
         "Oswin",
         "2 days ago",
         1719570000,
         {"5c4b3a2"},
         {{"origin/main", RefKind::RemoteBranch}, {"v0.4.0", RefKind::Tag}}},
        {"5c4b3a2",
         "Fix scene memory leak on resize",
         "Lena V.",
         "3 days ago",
         1719480000,
         {"2c3d4e5"},
         {{"fix/scene-leak", RefKind::Branch}}},
        {"2c3d4e5",
         "Hotfix: text shaping advance",
         "Lena V.",
         "4 days ago",
         1719400000,
         {"8a9b0c1"},
         {{"v0.3.2", RefKind::Tag}}},
        {"8a9b0c1", "Initial renderer skeleton", "Oswin", "1 week ago", 1719000000, {}, {{"v0.3.0", RefKind::Tag}}},
    };
    ASSERT_EQ(snapshot.history.size(), std::size(rows));
    std::map<std::string, std::string> email_of;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const CommitRecord& commit = snapshot.history[i];
        EXPECT_EQ(commit.id, rows[i].id) << i;
        EXPECT_EQ(commit.summary, rows[i].summary) << i;
        EXPECT_EQ(commit.author_name, rows[i].author) << i;
        EXPECT_EQ(commit.relative_time, rows[i].relative_time) << i;
        EXPECT_EQ(commit.time, rows[i].time) << i;
        EXPECT_EQ(commit.parents, rows[i].parents) << i;
        EXPECT_EQ(commit.refs, rows[i].refs) << i;
        // One address per author.
        EXPECT_EQ(email_of.try_emplace(commit.author_name, commit.author_email).first->second, commit.author_email);
    }
    EXPECT_EQ(email_of.size(), 3u);
    for (std::size_t empty_body : {2, 3, 6}) EXPECT_TRUE(snapshot.history[empty_body].body.empty()) << empty_body;
    EXPECT_EQ(snapshot.history[4].body, "Cuts over scene encoding to lumet 0.9.");
    EXPECT_EQ(snapshot.history[0].files, std::vector<ChangeEntry>{sample_change(
                                             "src/render/pipeline.cc", ChangeArea::Staged, ChangeKind::Added, 58, 0)});

    struct Change {
        std::string_view path;
        ChangeKind kind;
        std::uint32_t additions, deletions;
    };
    const std::vector<std::pair<ChangeArea, std::vector<Change>>> lists{
        {ChangeArea::Staged,
         {{"src/render/scene.cc", ChangeKind::Modified, 24, 6},
          {"src/render/pipeline.cc", ChangeKind::Added, 58, 0},
          {"src/gpu/device.cc", ChangeKind::Renamed, 3, 3}}},
        {ChangeArea::Unstaged,
         {{"src/app.cc", ChangeKind::Modified, 11, 4},
          {"project.toml", ChangeKind::Modified, 2, 1},
          {"src/legacy/blit.cc", ChangeKind::Deleted, 0, 41}}},
        {ChangeArea::Untracked,
         {{"docs/rendering.md", ChangeKind::Untracked, 92, 0},
          {"src/render/shaders/blur.wgsl", ChangeKind::Untracked, 37, 0}}},
    };
    // clang 14 cannot capture a structured binding: the lambda takes the snapshot by name.
    const auto list_of = [&sample = snapshot](ChangeArea area) -> const std::vector<ChangeEntry>& {
        return area == ChangeArea::Staged     ? sample.staged
               : area == ChangeArea::Unstaged ? sample.unstaged
                                              : sample.untracked;
    };
    for (const auto& [area, changes] : lists) {
        const auto& list = list_of(area);
        ASSERT_EQ(list.size(), changes.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(list[i].path, changes[i].path);
            EXPECT_EQ(list[i].area, area) << list[i].path;
            EXPECT_EQ(list[i].kind, changes[i].kind) << list[i].path;
            EXPECT_EQ(list[i].additions, changes[i].additions) << list[i].path;
            EXPECT_EQ(list[i].deletions, changes[i].deletions) << list[i].path;
        }
    }
    EXPECT_EQ(snapshot.staged[2].old_path, "src/gpu/adapter.cc");

    EXPECT_EQ(snapshot.branches,
              (std::vector<BranchRecord>{
                  {"main", "a1b2c3d", "origin/main", 2, 0, true, false},
                  {"feature/quarn-pipeline", "9f8e7d6", "origin/feature/quarn-pipeline", 4, 1, false, false},
                  {"fix/scene-leak", "5c4b3a2", std::nullopt, 1, 0, false, false},
                  {"origin/main", "7d6e5f4", std::nullopt, 0, 0, false, true},
                  {"origin/feature/quarn-pipeline", "3a2b1c0", std::nullopt, 0, 0, false, true},
              }));
    EXPECT_EQ(snapshot.tags, (std::vector<TagRecord>{{"v0.4.0", "7d6e5f4", "Release 0.4.0 — lumet migration"},
                                                     {"v0.3.2", "2c3d4e5", "Hotfix: text shaping"},
                                                     {"v0.3.0", "8a9b0c1", std::nullopt}}));
    EXPECT_EQ(snapshot.stashes, (std::vector<StashRecord>{
                                    {"WIP on main: experiment with msaa", "main", 0},
                                    {"WIP on feature/quarn-pipeline: bind group cache", "feature/quarn-pipeline", 1}}));
    ASSERT_EQ(snapshot.remotes.size(), 2u);
    EXPECT_EQ(snapshot.remotes[0].name, "origin");
    EXPECT_TRUE(snapshot.remotes[0].url.ends_with(".git"));
    EXPECT_EQ(snapshot.remotes[0].url.find("://"), std::string::npos);  // scp-like
    EXPECT_EQ(snapshot.remotes[1].name, "upstream");
    EXPECT_TRUE(snapshot.remotes[1].url.starts_with("https://"));
}

TEST(SampleRepository, LanesAreTheTablesAndStableUnderReassignment) {
    auto [snapshot, diff_map, history_graph] = build_sample_repository();
    const std::vector<std::uint64_t> lanes{0, 1, 0, 1, 0, 0, 0, 0};
    for (std::size_t row = 0; row < lanes.size(); ++row) EXPECT_EQ(snapshot.history[row].lane, lanes[row]) << row;
    EXPECT_EQ(history_graph.rows, lanes);
    EXPECT_EQ(history_graph.width, 2u);
    const HistoryGraph graph = assign_history_lanes(snapshot.history);
    EXPECT_EQ(graph.rows, lanes);
    EXPECT_EQ(graph.width, 2u);
}

TEST(SampleRepository, EveryEntryFindsItsDiffUnderItsOwnArea) {
    const auto [snapshot, diff_map, history_graph] = build_sample_repository();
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
    EXPECT_EQ(std::count_if(diff_map.begin(), diff_map.end(),
                            [](const auto& kv) { return kv.second.previous_path.has_value(); }),
              1);
    EXPECT_EQ(diff_map.at(staged_diff_key("src/gpu/device.cc")).previous_path, "src/gpu/adapter.cc");
}

TEST(SampleRepository, PatchesHaveTheDescribedShape) {
    const auto [snapshot, diff_map, history_graph] = build_sample_repository();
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
    const auto [snapshot, diff_map, history_graph] = build_sample_repository();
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
    const auto [snapshot, diff_map, history_graph] = build_sample_repository();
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
