#include "git/snapshot_loader.hpp"
#include "git/hunk_identity.hpp"
#include "git/repository_access.hpp"

#include "git/git_handles.hpp"
#include "git/history_lanes.hpp"
#include "git/shell_quote.hpp"
#include "git/work_tree_changes.hpp"
#include "git/text.hpp"
#include "git/work_tree_split.hpp"
#include "support/shallow_clone.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using testing::run_in;
using testing::shallow_clone;
using testing::ShallowOrigin;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

}  // namespace

void PrintTo(const RefLabel& label, std::ostream* out) { *out << label.name << '/' << static_cast<int>(label.kind); }
void PrintTo(const TagRecord& tag, std::ostream* out) {
    *out << tag.name << ' ' << tag.target << ' ' << tag.message.value_or("(none)");
}
void PrintTo(const RemoteRecord& remote, std::ostream* out) { *out << remote.name << ' ' << remote.url; }

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        parts.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

// The snapshot and its diffs; the lanes have tests of their own.
std::pair<RepoSnapshot, DiffMap> load(const TempRepo& repo) {
    auto loaded = load_repository_snapshot(repo.path());
    if (!loaded) {
        ADD_FAILURE() << "no snapshot for " << repo.path_text();
        return {};
    }
    return {std::move(loaded->snapshot), std::move(loaded->diff_map)};
}

// A change list as "kind-letter area path" lines, sorted, for comparing with the git CLI.
std::vector<std::string> describe(const std::vector<ChangeEntry>& entries) {
    std::vector<std::string> lines;
    for (const ChangeEntry& entry : entries) {
        lines.push_back(std::string(change_kind_letter(entry.kind)) + " " + std::string(change_area_text(entry.area)) +
                        " " + entry.path);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct ExpectedLists {
    std::vector<std::string> staged, unstaged, untracked;
};

// What `git status --porcelain=v2 -uall` says, in the loader's terms (paths that are not UTF-8 are
// not listed by the loader, so they are left out here too).
ExpectedLists status_from_git(const std::filesystem::path& work_tree, const std::string& git_options = "") {
    ExpectedLists lists;
    const testing::CommandResult status =
        testing::run_in(work_tree, "git " + git_options + " status --porcelain=v2 -uall -z");
    EXPECT_EQ(status.status, 0) << work_tree;
    const std::string& output = status.output;
    const auto letter = [](char code) -> std::string {
        switch (code) {
        case 'A': return "A";
        case 'M': return "M";
        case 'D': return "D";
        case 'T': return "M";  // a type change is listed as a modification
        default: return "";
        }
    };
    const auto utf8 = [](const std::string& path) { return is_valid_utf8(path); };
    const std::vector<std::string> records = split(output, '\0');
    for (std::size_t r = 0; r < records.size(); ++r) {
        const std::string& record = records[r];
        if (record.empty()) continue;
        if (record[0] == '2') {
            // A staged rename: one entry under its old path (the next record); the new path's
            // work-tree change is its own.
            std::size_t at = 0;
            for (int i = 0; i < 9; ++i) at = record.find(' ', at) + 1;
            const std::string path = record.substr(at);
            const std::string old_path = records[++r];
            if (utf8(old_path)) lists.staged.push_back("R staged " + old_path);
            const std::string y = letter(record[3]);
            if (!y.empty() && utf8(path)) lists.unstaged.push_back(y + " unstaged " + path);
            continue;
        }
        if (record[0] == '?') {
            const std::string path = record.substr(2);
            if (utf8(path)) lists.untracked.push_back("? untracked " + path);
        } else if (record[0] == 'u') {
            const auto fields = split(record, ' ');
            std::string path = record.substr(record.find(fields[10]));
            lists.staged.push_back("! unstaged " + path);
        } else if (record[0] == '1') {
            const auto fields = split(record, ' ');
            std::size_t at = 0;
            for (int i = 0; i < 8; ++i) at = record.find(' ', at) + 1;
            const std::string path = record.substr(at);
            if (!utf8(path)) continue;
            const std::string x = letter(fields[1][0]);
            const std::string y = letter(fields[1][1]);
            if (!x.empty()) lists.staged.push_back(x + " staged " + path);
            if (!y.empty()) lists.unstaged.push_back(y + " unstaged " + path);
        }
    }
    std::sort(lists.staged.begin(), lists.staged.end());
    std::sort(lists.unstaged.begin(), lists.unstaged.end());
    std::sort(lists.untracked.begin(), lists.untracked.end());
    return lists;
}

ExpectedLists status_from_git(const TempRepo& repo) { return status_from_git(repo.path()); }

void expect_status_matches_git(const TempRepo& repo, const RepoSnapshot& snapshot) {
    const ExpectedLists expected = status_from_git(repo);
    EXPECT_EQ(describe(snapshot.staged), expected.staged);
    EXPECT_EQ(describe(snapshot.unstaged), expected.unstaged);
    EXPECT_EQ(describe(snapshot.untracked), expected.untracked);
}

// The body lines of a patch (everything but file header lines) with their numbers, as one text.
std::string body_of(const FileDiff& diff) {
    std::ostringstream out;
    for (const DiffLine& line : diff.lines) {
        if (line.kind == DiffLineKind::Meta) continue;
        out << static_cast<int>(line.kind) << ' ' << line.old_line.value_or(0) << ' ' << line.new_line.value_or(0)
            << ' ' << line.hunk << '|' << line.text << '\n';
    }
    return out.str();
}

// Compares our parsed diff of `path` with git's own patch text for it.
void expect_diff_matches_git(const TempRepo& repo, const DiffMap& diffs, const std::string& path, bool staged,
                             bool untracked = false) {
    const auto found = diffs.find(DiffKey{path, staged});
    ASSERT_NE(found, diffs.end()) << path << (staged ? " staged" : " unstaged");
    std::string patch;
    if (untracked) {
        patch =
            repo.git_result("diff --no-color --no-ext-diff -U3 --no-index -- /dev/null " + single_quoted(path)).output;
    } else {
        patch = repo.git(std::string("diff --no-color --no-ext-diff --no-renames -U3 ") + (staged ? "--cached " : "") +
                         "-- " + single_quoted(path));
    }
    const FileDiff from_git = parse_unified_diff(path, file_extension(path), patch);
    EXPECT_EQ(body_of(found->second), body_of(from_git)) << path;
    EXPECT_EQ(found->second.hunks.size(), from_git.hunks.size()) << path;
}

std::pair<std::uint32_t, std::uint32_t> numstat(const TempRepo& repo, const std::string& path, bool staged) {
    const auto fields = split(
        repo.git(std::string("diff --numstat --no-renames ") + (staged ? "--cached " : "") + "-- " + single_quoted(path)),
        '\t');
    if (fields.size() < 2) return {0, 0};
    return {static_cast<std::uint32_t>(std::stoul(fields[0])), static_cast<std::uint32_t>(std::stoul(fields[1]))};
}

const ChangeEntry* find_entry(const std::vector<ChangeEntry>& entries, const std::string& path) {
    for (const ChangeEntry& entry : entries) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

std::string rev(const TempRepo& repo, const std::string& name) { return trimmed(repo.git("rev-parse " + name)); }

TEST(SnapshotLoader, ChangeListsAndDiffsMatchGit) {
    TempRepo repo;
    repo.commit_file("src/app.cpp", "int a;\nint b;\nint c;\nint d;\nint e;\nint f;\nint g;\nint h;\n", "first");
    repo.commit_file("notes.txt", "one\ntwo\nthree\n", "second");
    repo.commit_file("gone.txt", "bye\n", "third");
    repo.commit_file("both.txt", "base\n", "fourth");
    repo.commit_file("old-name.txt", "moving\nfile\n", "fifth");

    repo.write("src/app.cpp", "int a;\nint B;\nint c;\nint d;\nint e;\nint f;\nint g;\nint h;\nint i;\n");
    repo.write("notes.txt", "one\n-- not a header\n++ nor this\nthree\n");
    repo.git("add notes.txt");
    repo.write("notes.txt", "one\n-- not a header\n++ nor this\nthree\nfour\n");
    repo.git("rm -q gone.txt");
    repo.write("both.txt", "staged\n");
    repo.git("add both.txt");
    repo.write("both.txt", "staged\nthen changed\n");
    repo.git("mv old-name.txt new-name.txt");
    repo.write("fresh/a.txt", "a\nb\n");
    repo.write("fresh/deeper/b.md", "# b\n");
    repo.write("no-newline.txt", "no newline");
    repo.write("pattern[1]*?.txt", "pattern\n");
    repo.write("non-utf8-\xff.txt", "bytes\n");
    repo.write(".gitignore", "*.log\n");
    repo.write("ignored.log", "ignored\n");

    const auto [snapshot, diffs] = load(repo);
    expect_status_matches_git(repo, snapshot);

    // The staged rename is one entry under its old path, showing the new path's diff and counts.
    EXPECT_EQ(find_entry(snapshot.staged, "old-name.txt")->kind, ChangeKind::Renamed);
    EXPECT_EQ(find_entry(snapshot.staged, "new-name.txt"), nullptr);
    expect_diff_matches_git(repo, diffs, "new-name.txt", true);
    const FileDiff& renamed = diffs.at(DiffKey{"old-name.txt", true});
    EXPECT_EQ(renamed.previous_path, "old-name.txt");
    EXPECT_EQ(renamed.lines, diffs.at(DiffKey{"new-name.txt", true}).lines);
    EXPECT_EQ(std::pair(find_entry(snapshot.staged, "old-name.txt")->additions,
                        find_entry(snapshot.staged, "old-name.txt")->deletions),
              numstat(repo, "new-name.txt", true));

    for (const char* path : {"notes.txt", "both.txt", "gone.txt"}) {
        expect_diff_matches_git(repo, diffs, path, true);
        const ChangeEntry* entry = find_entry(snapshot.staged, path);
        ASSERT_TRUE(entry) << path;
        EXPECT_EQ(std::pair(entry->additions, entry->deletions), numstat(repo, path, true)) << path;
    }
    for (const char* path : {"src/app.cpp", "notes.txt", "both.txt"}) {
        expect_diff_matches_git(repo, diffs, path, false);
        const ChangeEntry* entry = find_entry(snapshot.unstaged, path);
        ASSERT_TRUE(entry) << path;
        EXPECT_EQ(std::pair(entry->additions, entry->deletions), numstat(repo, path, false)) << path;
    }
    for (const char* path : {"fresh/a.txt", "fresh/deeper/b.md", "no-newline.txt", "pattern[1]*?.txt", ".gitignore"}) {
        expect_diff_matches_git(repo, diffs, path, false, true);
        EXPECT_TRUE(diffs.at(DiffKey{path, false}).is_new) << path;
    }
    EXPECT_EQ(find_entry(snapshot.untracked, "fresh/a.txt")->additions, 2u);
    EXPECT_EQ(find_entry(snapshot.unstaged, "notes.txt")->additions, 1u);
    EXPECT_EQ(find_entry(snapshot.staged, "notes.txt")->additions, 2u);
    EXPECT_TRUE(diffs.at(DiffKey{"gone.txt", true}).is_deleted);
    EXPECT_EQ(diffs.at(DiffKey{"src/app.cpp", false}).extension, "cpp");
    EXPECT_FALSE(diffs.contains(DiffKey{"ignored.log", false}));
    // A path that is not UTF-8 is not listed, but its diff is kept under a readable key.
    EXPECT_TRUE(diffs.contains(DiffKey{"non-utf8-\xEF\xBF\xBD.txt", false}));
}

// The change lists as libgit2's own status list gives them (include untracked files, recurse into
// untracked folders, no rename detection), through the table of status flags.
RepoSnapshot lists_from_status_list(const std::filesystem::path& path) {
    RepoSnapshot lists;
    ensure_libgit2();
    git_repository* raw_repo = nullptr;
    if (git_repository_open(&raw_repo, path.c_str()) != 0) return lists;
    RepositoryHandle handle(raw_repo);
    git_status_options options;
    git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    git_status_list* raw_list = nullptr;
    if (git_status_list_new(&raw_list, handle.get(), &options) != 0) return lists;
    StatusListHandle list(raw_list);
    for (std::size_t i = 0; i < git_status_list_entrycount(list.get()); ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        const std::string path =
            entry->head_to_index ? entry->head_to_index->old_file.path : entry->index_to_workdir->old_file.path;
        const unsigned flags = entry->status;
        const auto add = [&](std::vector<ChangeEntry>& to, ChangeArea area, ChangeKind kind) {
            to.push_back(ChangeEntry{path, std::nullopt, 0, 0, area, kind});
        };
        if (flags & GIT_STATUS_CONFLICTED) add(lists.staged, ChangeArea::Unstaged, ChangeKind::Conflicted);
        else if (flags & GIT_STATUS_INDEX_NEW) add(lists.staged, ChangeArea::Staged, ChangeKind::Added);
        else if (flags & GIT_STATUS_INDEX_MODIFIED) add(lists.staged, ChangeArea::Staged, ChangeKind::Modified);
        else if (flags & GIT_STATUS_INDEX_DELETED) add(lists.staged, ChangeArea::Staged, ChangeKind::Deleted);
        else if (flags & GIT_STATUS_INDEX_TYPECHANGE) add(lists.staged, ChangeArea::Staged, ChangeKind::Modified);
        if (flags & GIT_STATUS_WT_NEW) add(lists.untracked, ChangeArea::Untracked, ChangeKind::Untracked);
        else if (flags & GIT_STATUS_WT_MODIFIED) add(lists.unstaged, ChangeArea::Unstaged, ChangeKind::Modified);
        else if (flags & GIT_STATUS_WT_DELETED) add(lists.unstaged, ChangeArea::Unstaged, ChangeKind::Deleted);
        else if (flags & GIT_STATUS_WT_TYPECHANGE) add(lists.unstaged, ChangeArea::Unstaged, ChangeKind::Modified);
    }
    return lists;
}

void expect_lists_match_status_list(const TempRepo& repo, const char* fixture) {
    const RepoSnapshot expected = lists_from_status_list(repo.path());
    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded) << fixture;
    const auto paths = [](const std::vector<ChangeEntry>& entries) {
        std::vector<std::string> lines;
        for (const ChangeEntry& e : entries) {
            lines.push_back(std::string(change_kind_letter(e.kind)) + " " + std::string(change_area_text(e.area)) +
                            " " + e.path);
        }
        return lines;
    };
    // Same entries in the same order, type changes as modifications.
    EXPECT_EQ(paths(loaded->snapshot.staged), paths(expected.staged)) << fixture;
    EXPECT_EQ(paths(loaded->snapshot.unstaged), paths(expected.unstaged)) << fixture;
    EXPECT_EQ(paths(loaded->snapshot.untracked), paths(expected.untracked)) << fixture;
}

TEST(SnapshotLoader, ChangeListsMatchLibgit2StatusList) {
    {
        TempRepo repo;
        repo.git("config core.symlinks true");
        repo.commit_file("to-link.txt", "file\n", "one");
        repo.commit_file("to-dir", "file\n", "two");
        repo.commit_file("B.txt", "b\n", "three");
        repo.commit_file("a.txt", "a\n", "four");
        ASSERT_EQ(testing::run_in(repo.path(), "ln -s target staged-link && git add staged-link && git commit -qm link")
                      .status,
                  0);
        // Work-tree type change, staged type change, a file replaced by a folder.
        ASSERT_EQ(testing::run_in(repo.path(), "rm to-link.txt && ln -s a.txt to-link.txt").status, 0);
        ASSERT_EQ(
            testing::run_in(repo.path(), "rm staged-link && echo text > staged-link && git add staged-link").status, 0);
        ASSERT_EQ(testing::run_in(repo.path(), "rm to-dir && mkdir to-dir && echo x > to-dir/inner").status, 0);
        repo.write("a.txt", "changed\n");
        repo.write("A-new.txt", "new\n");
        repo.write("b-new.txt", "new\n");
        repo.write("c/d/e.txt", "deep\n");
        expect_lists_match_status_list(repo, "type changes");
    }
    {
        TempRepo repo;
        repo.git("config core.ignorecase true");
        repo.commit_file("Zeta.txt", "z\n", "one");
        repo.commit_file("alpha.txt", "a\n", "two");
        repo.write("Zeta.txt", "z2\n");
        repo.write("Beta.txt", "b\n");
        repo.write("gamma.txt", "g\n");
        repo.git("add Beta.txt");
        expect_lists_match_status_list(repo, "ignore case");
    }
    {
        TempRepo repo;
        repo.commit_file("c.txt", "base\n", "base");
        repo.git("checkout -q -b other");
        repo.commit_file("c.txt", "other\n", "other side");
        repo.commit_file("d.txt", "other\n", "add d");
        repo.git("checkout -q main");
        repo.commit_file("c.txt", "main\n", "main side");
        repo.commit_file("d.txt", "main\n", "add d too");
        EXPECT_NE(repo.git_result("merge -q other").status, 0);
        repo.write("untracked.txt", "u\n");
        expect_lists_match_status_list(repo, "conflicts");
    }
    {
        TempRepo repo;
        repo.write("staged.txt", "s\n");
        repo.git("add staged.txt");
        repo.write("staged.txt", "s2\n");
        repo.write("loose.txt", "l\n");
        expect_lists_match_status_list(repo, "unborn");
    }
}

TEST(SnapshotLoader, WorkTreeDetailsAndIdentity) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    const auto [snapshot, diffs] = load(repo);
    EXPECT_EQ(snapshot.path, repo.path_text() + "/");
    EXPECT_EQ(snapshot.name, repo.path().filename().string());
    EXPECT_EQ(snapshot.head, "main");
    EXPECT_EQ(snapshot.user_name, "Test Author");
    EXPECT_EQ(snapshot.user_email, "author@example.com");
    EXPECT_EQ(snapshot.graph_width, 1u);

    // Discovery works from a subdirectory and reports the work-tree root.
    repo.write("sub/dir/file.txt", "x\n");
    EXPECT_EQ(discover_repository_root(repo.path() / "sub" / "dir"), repo.path());
    const auto from_below = load_repository_snapshot(repo.path() / "sub" / "dir");
    ASSERT_TRUE(from_below);
    EXPECT_EQ(from_below->snapshot.path, snapshot.path);
}

TEST(SnapshotLoader, NoRepositoryGivesNothing) {
    testing::TempDir dir;
    EXPECT_FALSE(load_repository_snapshot(dir.path() / "missing"));
    EXPECT_EQ(empty_snapshot(), RepoSnapshot{});
    EXPECT_EQ(empty_snapshot().graph_width, 0u);
}

TEST(SnapshotLoader, UnbornBranch) {
    TempRepo repo;
    repo.write("first.txt", "hello\n");
    repo.write("second.txt", "world\n");
    repo.git("add first.txt");
    const auto [snapshot, diffs] = load(repo);
    EXPECT_EQ(snapshot.head, "main");  // as git status says: On branch main
    EXPECT_TRUE(snapshot.history.empty());
    EXPECT_TRUE(snapshot.branches.empty());
    EXPECT_EQ(snapshot.graph_width, 1u);
    expect_status_matches_git(repo, snapshot);
    expect_diff_matches_git(repo, diffs, "first.txt", true);
    EXPECT_TRUE(diffs.at(DiffKey{"first.txt", true}).is_new);
}

TEST(SnapshotLoader, DetachedHeadAndBareRepository) {
    TempRepo repo;
    const std::string first = repo.commit_file("a.txt", "1\n", "one");
    repo.commit_file("a.txt", "2\n", "two");
    repo.git("checkout -q --detach " + first);
    const auto [snapshot, diffs] = load(repo);
    EXPECT_EQ(snapshot.head, "detached @ " + first.substr(0, 7));
    ASSERT_EQ(snapshot.history.size(), 2u);
    EXPECT_EQ(snapshot.history[1].id, first);
    EXPECT_EQ(snapshot.history[1].refs, (std::vector<RefLabel>{{"HEAD", RefKind::Head}}));
    for (const BranchRecord& branch : snapshot.branches) EXPECT_FALSE(branch.is_head);

    TempRepo bare(true);
    bare.git("fetch -q " + single_quoted(repo.path_text()) + " main:main");
    const auto loaded = load_repository_snapshot(bare.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->snapshot.name, "");
    EXPECT_EQ(loaded->snapshot.path, "");
    EXPECT_EQ(loaded->snapshot.head, "main");
    EXPECT_TRUE(loaded->snapshot.staged.empty() && loaded->snapshot.unstaged.empty() &&
                loaded->snapshot.untracked.empty());
    EXPECT_TRUE(loaded->diff_map.empty());
    EXPECT_EQ(loaded->snapshot.history.size(), 2u);
    EXPECT_FALSE(discover_repository_root(bare.path()));
}

TEST(SnapshotLoader, ConflictedPathIsListedAsStagedWithUnstagedArea) {
    TempRepo repo;
    repo.commit_file("c.txt", "base\n", "base");
    repo.git("checkout -q -b other");
    repo.commit_file("c.txt", "other\n", "other side");
    repo.git("checkout -q main");
    repo.commit_file("c.txt", "main\n", "main side");
    EXPECT_NE(repo.git_result("merge -q other").status, 0);
    const auto [snapshot, diffs] = load(repo);
    ASSERT_EQ(snapshot.staged.size(), 1u);
    EXPECT_EQ(snapshot.staged[0].path, "c.txt");
    EXPECT_EQ(snapshot.staged[0].area, ChangeArea::Unstaged);
    EXPECT_EQ(snapshot.staged[0].kind, ChangeKind::Conflicted);
    expect_status_matches_git(repo, snapshot);
}

// What `git diff HEAD` shows: the conflict markers, or the file as new when HEAD has none.
TEST(SnapshotLoader, AConflictedPathShowsTheWorkTreeFileAgainstHead) {
    TempRepo repo;
    repo.commit_file("f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "base");
    repo.commit_file("d.txt", "kept\n", "base too");
    repo.git("checkout -q -b side");
    repo.commit_file("f.txt", "1\n2\nside3\n4\n5\n6\n7\n8\n9\n10\n", "side");
    repo.commit_file("d.txt", "changed on side\n", "side too");
    repo.git("checkout -q main");
    repo.commit_file("f.txt", "1\n2\nmain3\n4\n5\n6\n7\n8\n9\n10\n", "main");
    repo.git("rm -q d.txt");
    repo.git("commit -q -m 'main deletes'");
    EXPECT_NE(repo.git_result("merge -q side").status, 0);
    const auto [snapshot, diffs] = load(repo);
    ASSERT_EQ(snapshot.staged.size(), 2u);
    for (const ChangeEntry& entry : snapshot.staged) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(entry.kind, ChangeKind::Conflicted);
        const auto found = diffs.find(DiffKey{entry.path, true});
        ASSERT_NE(found, diffs.end());
        const std::string patch = repo.git("diff --no-color --no-ext-diff -U3 HEAD -- " + single_quoted(entry.path));
        const FileDiff from_git = parse_unified_diff(entry.path, file_extension(entry.path), patch);
        EXPECT_EQ(body_of(found->second), body_of(from_git));
        EXPECT_FALSE(found->second.is_deleted);
        EXPECT_EQ(found->second.is_new, entry.path == "d.txt");
        const auto fields = split(repo.git("diff --numstat HEAD -- " + single_quoted(entry.path)), '\t');
        ASSERT_GE(fields.size(), 2u);
        EXPECT_EQ(entry.additions, std::stoul(fields[0]));
        EXPECT_EQ(entry.deletions, std::stoul(fields[1]));
    }
    EXPECT_NE(body_of(diffs.at(DiffKey{"f.txt", true})).find("<<<<<<< HEAD"), std::string::npos);
}

TEST(SnapshotLoader, SymbolicLinkIsAFileOfItsOwn) {
    TempRepo repo;
    repo.commit_file("target.txt", "t\n", "target");
    repo.git("config core.symlinks true");
    ASSERT_EQ(testing::run_in(repo.path(), "ln -s target.txt link && ln -s missing dangling").status, 0);
    const auto [snapshot, diffs] = load(repo);
    expect_status_matches_git(repo, snapshot);
    expect_diff_matches_git(repo, diffs, "link", false, true);
    const auto& dangling = diffs.at(DiffKey{"dangling", false}).lines;
    ASSERT_GE(dangling.size(), 2u);
    EXPECT_EQ(dangling[dangling.size() - 2].text, "missing");
}

TEST(SnapshotLoader, LinesThatAreNotUtf8AreKeptWithReplacements) {
    TempRepo repo;
    repo.commit_file("latin1.txt", "caf\xe9\nplain\n", "latin-1");
    repo.write("latin1.txt", "caf\xe9!\nplain\nmore\n");
    const auto [snapshot, diffs] = load(repo);
    const FileDiff& diff = diffs.at(DiffKey{"latin1.txt", false});
    std::vector<std::string> texts;
    for (const DiffLine& line : diff.lines) {
        if (line.kind != DiffLineKind::Meta && line.kind != DiffLineKind::HunkHeader) texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD!", "plain", "more"}));
    EXPECT_EQ(find_entry(snapshot.unstaged, "latin1.txt")->additions, 2u);
    EXPECT_EQ(find_entry(snapshot.unstaged, "latin1.txt")->deletions, 1u);
}

// The shown text has invalid bytes replaced, so two hunks that differ only there read the same; the
// identity a hunk operation checks tells them apart by the raw bytes.
TEST(SnapshotLoader, HunkIdentityTellsApartBytesThatReadTheSame) {
    TempRepo repo;
    repo.commit_file("latin1.txt", "plain\n", "base");
    std::optional<HunkIdentity> identities[2];
    for (int i = 0; i < 2; ++i) {
        repo.write("latin1.txt", i == 0 ? "plain\ncaf\xe9\n" : "plain\ncaf\xe8\n");
        const auto [snapshot, diffs] = load(repo);
        identities[i] = hunk_identity(diffs.at(DiffKey{"latin1.txt", false}), 0);
    }
    ASSERT_TRUE(identities[0] && identities[1]);
    EXPECT_NE(*identities[0], *identities[1]);
}

// A submodule checked out at another commit than the index records, or with changed files, is a
// modification with the diff git prints for it; one at the recorded commit is no change.
TEST(SnapshotLoader, ASubmoduleAtAnotherCommitIsListedWithGitsDiff) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.git("-c protocol.file.allow=always submodule add -q ./ sub");
    repo.git("commit -q -m sub");
    {
        const auto [snapshot, diffs] = load(repo);
        EXPECT_TRUE(snapshot.unstaged.empty());
    }
    for (const std::string change : {"-C sub commit -q --allow-empty -m moved", "-C sub reset -q --hard HEAD~1"}) {
        repo.git(change);
        if (change.find("reset") != std::string::npos) repo.write("sub/a.txt", "dirty\n");
        const auto [snapshot, diffs] = load(repo);
        expect_status_matches_git(repo, snapshot);
        ASSERT_EQ(snapshot.unstaged.size(), 1u) << change;
        EXPECT_EQ(snapshot.unstaged[0].path, "sub");
        EXPECT_EQ(snapshot.unstaged[0].kind, ChangeKind::Modified);
        expect_diff_matches_git(repo, diffs, "sub", false);
    }
}

// libgit2's own submodule status leaks at every load; the snapshot reads submodules without it.
TEST(SnapshotLoader, LoadingARepositoryWithASubmoduleDoesNotGrowMemory) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.git("-c protocol.file.allow=always submodule add -q ./ sub");
    repo.git("commit -q -m sub");
    (void)load(repo);
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20; ++i) (void)load(repo);
    EXPECT_LT(mallinfo2().uordblks, before + 256 * 1024);
}

TEST(SnapshotLoader, LargeUntrackedFileShowsAsBinary) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    std::string big;
    for (int i = 0; i < 120000; ++i) big += "line of text\n";
    repo.write("big.txt", big);
    const auto [snapshot, diffs] = load(repo);
    const FileDiff& diff = diffs.at(DiffKey{"big.txt", false});
    EXPECT_TRUE(diff.is_binary);
    EXPECT_TRUE(diff.is_new);
    EXPECT_TRUE(diff.hunks.empty());
}

// The commits git lists, with the fields the loader reads.
struct GitCommit {
    std::string id, parents, summary, author, email;
    std::int64_t time;
};

std::vector<GitCommit> log_from_git(const std::filesystem::path& repo, const std::string& revisions) {
    std::vector<GitCommit> commits;
    const std::string output =
        run_in(repo, "git log --topo-order -z --format=%H%x01%P%x01%s%x01%an%x01%ae%x01%ct " + revisions).output;
    for (const std::string& record : split(output, '\0')) {
        if (record.empty()) continue;
        const auto fields = split(record, '\x01');
        commits.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], std::stoll(fields[5])});
    }
    return commits;
}

void expect_history_matches_git(const std::filesystem::path& repo, const RepoSnapshot& snapshot) {
    const auto commits = log_from_git(repo, "--branches --remotes HEAD");
    ASSERT_EQ(snapshot.history.size(), std::min<std::size_t>(commits.size(), 400));
    std::map<std::string, std::size_t> row_of;
    for (std::size_t i = 0; i < snapshot.history.size(); ++i) {
        const CommitRecord& record = snapshot.history[i];
        row_of[record.id] = i;
        std::string parents;
        for (const std::string& parent : record.parents) parents += (parents.empty() ? "" : " ") + parent;
        const auto found =
            std::find_if(commits.begin(), commits.end(), [&](const GitCommit& c) { return c.id == record.id; });
        ASSERT_NE(found, commits.end()) << record.id;
        EXPECT_EQ(parents, found->parents);
        EXPECT_EQ(record.summary, found->summary);
        EXPECT_EQ(record.author_name, found->author);
        EXPECT_EQ(record.author_email, found->email);
        EXPECT_EQ(record.time, found->time);
    }
    // Topological: no parent is listed before one of its children.
    for (std::size_t i = 0; i < snapshot.history.size(); ++i) {
        for (const std::string& parent : snapshot.history[i].parents) {
            if (row_of.contains(parent)) {
                EXPECT_GT(row_of[parent], i);
            }
        }
    }
}

TEST(SnapshotLoader, HistoryBranchesRemotesAndTagsMatchGit) {
    TempRepo origin(true);
    TempRepo repo;
    repo.commit_file("a.txt", "1\n", "one");
    repo.git("remote add origin " + single_quoted(origin.path_text()));
    repo.git("push -q -u origin main");
    repo.commit_file("a.txt", "2\n", "two");
    repo.commit_file("a.txt", "3\n", "three\n\n  Body line one.\nBody line two.  \n");
    repo.git("push -q origin main");
    repo.git("reset -q --hard HEAD~2");
    repo.commit_file("b.txt", "local\n", "local work");
    repo.git("remote set-head origin main");
    repo.git("branch topic HEAD~1");
    repo.git("checkout -q topic");
    repo.commit_file("t.txt", "topic\n", "topic work");
    repo.git("checkout -q main");
    repo.git("merge -q --no-ff -m 'merge topic' topic");
    repo.git("tag light HEAD~1");
    repo.git("tag -a annotated -m '  Release notes  ' HEAD");
    repo.git("remote add mirror https://example.com/mirror.git");

    const auto [snapshot, diffs] = load(repo);
    expect_history_matches_git(repo.path(), snapshot);
    auto rows = snapshot.history;
    EXPECT_EQ(snapshot.graph_width, assign_history_lanes(rows).width);

    const CommitRecord& tip = snapshot.history[0];
    EXPECT_EQ(tip.id, rev(repo, "HEAD"));
    EXPECT_EQ(tip.relative_time, "just now");
    EXPECT_EQ(tip.refs, (std::vector<RefLabel>{{"HEAD", RefKind::Head}, {"main", RefKind::Branch}}));
    const auto three = std::find_if(snapshot.history.begin(), snapshot.history.end(),
                                    [](const CommitRecord& c) { return c.summary == "three"; });
    ASSERT_NE(three, snapshot.history.end());
    EXPECT_EQ(three->body, "Body line one.\nBody line two.");
    EXPECT_EQ(three->refs, (std::vector<RefLabel>{{"origin/main", RefKind::RemoteBranch}}));
    const auto light = std::find_if(snapshot.history.begin(), snapshot.history.end(),
                                    [&](const CommitRecord& c) { return c.id == rev(repo, "light"); });
    ASSERT_NE(light, snapshot.history.end());
    EXPECT_NE(std::find(light->refs.begin(), light->refs.end(), RefLabel{"light", RefKind::Tag}), light->refs.end());
    // An annotated tag's label sits on the tag object, which is no history row.
    for (const CommitRecord& commit : snapshot.history) {
        EXPECT_EQ(std::find(commit.refs.begin(), commit.refs.end(), RefLabel{"annotated", RefKind::Tag}),
                  commit.refs.end());
    }

    // Branches as git for-each-ref lists them.
    std::map<std::string, BranchRecord> branches;
    for (const BranchRecord& branch : snapshot.branches) branches[branch.name] = branch;
    const std::string refs =
        repo.git("for-each-ref --format='%(refname:short) %(objectname) %(upstream:short)' refs/heads refs/remotes");
    std::size_t listed = 0;
    for (const std::string& line : split(refs, '\n')) {
        if (line.empty()) continue;
        const auto fields = split(line, ' ');
        // git shortens refs/remotes/origin/HEAD to "origin"; libgit2 names the branch origin/HEAD.
        const std::string name = fields[0] == "origin" ? "origin/HEAD" : fields[0];
        ASSERT_TRUE(branches.contains(name)) << name;
        const BranchRecord& branch = branches[name];
        ++listed;
        if (name == "origin/HEAD") {
            EXPECT_EQ(branch.target, "");
        } else {
            EXPECT_EQ(branch.target, fields[1].substr(0, 7)) << name;
        }
        EXPECT_EQ(branch.upstream.value_or(""), fields.size() > 2 ? fields[2] : "") << name;
    }
    EXPECT_EQ(listed, snapshot.branches.size());
    const auto counts = split(trimmed(repo.git("rev-list --left-right --count main...origin/main")), '\t');
    EXPECT_EQ(branches["main"].ahead, std::stoul(counts[0]));
    EXPECT_EQ(branches["main"].behind, std::stoul(counts[1]));
    EXPECT_EQ(branches["main"].behind, 2u);
    EXPECT_TRUE(branches["main"].is_head);
    EXPECT_FALSE(branches["topic"].is_head);
    EXPECT_TRUE(branches["origin/main"].is_remote);
    EXPECT_FALSE(branches["origin/main"].upstream);
    EXPECT_EQ(branches["origin/main"].ahead + branches["origin/main"].behind, 0u);

    ASSERT_EQ(snapshot.tags.size(), 2u);
    EXPECT_EQ(snapshot.tags[0],
              (TagRecord{"annotated", rev(repo, "refs/tags/annotated").substr(0, 7), "Release notes"}));
    EXPECT_EQ(snapshot.tags[1], (TagRecord{"light", rev(repo, "light").substr(0, 7), std::nullopt}));

    EXPECT_EQ(snapshot.remotes, (std::vector<RemoteRecord>{{"mirror", "https://example.com/mirror.git"},
                                                           {"origin", origin.path_text()}}));
}

// A shallow clone's history ends at its cut as git shows it: the commits there have no parents
// (libgit2's walk fails on the missing ones), and a branch's counts stop there too.
TEST(SnapshotLoader, ShallowCloneHistoryAndBranchesMatchGit) {
    ShallowOrigin origin;
    origin.git_and_push("merge -q --no-edit side");
    TempDir folder;
    const auto clone = shallow_clone(origin.served().string(), folder.path(), 3);
    origin.commit("c7");
    ASSERT_EQ(run_in(clone, "git fetch -q && echo l > l && git add l && git commit -qm l").status, 0);
    ASSERT_NE(run_in(clone, "cat .git/shallow").output, "");

    auto loaded = load_repository_snapshot(clone);
    ASSERT_TRUE(loaded);
    const RepoSnapshot& snapshot = loaded->snapshot;
    ASSERT_FALSE(snapshot.history.empty());
    expect_history_matches_git(clone, snapshot);
    // Every commit has its own date here, so the order is git's --date-order to the row.
    std::vector<std::string> shown;
    for (const CommitRecord& row : snapshot.history) shown.push_back(row.id);
    std::vector<std::string> listed;
    for (const GitCommit& commit : log_from_git(clone, "--date-order --branches --remotes HEAD")) listed.push_back(commit.id);
    EXPECT_EQ(shown, listed);
    auto rows = snapshot.history;
    EXPECT_EQ(snapshot.graph_width, assign_history_lanes(rows).width);

    const auto main = std::ranges::find(snapshot.branches, std::string("main"), &BranchRecord::name);
    ASSERT_NE(main, snapshot.branches.end());
    const auto counts = split(trimmed(run_in(clone, "git rev-list --left-right --count main...origin/main").output), '\t');
    EXPECT_EQ(main->ahead, std::stoul(counts[0]));
    EXPECT_EQ(main->behind, std::stoul(counts[1]));
    EXPECT_EQ(main->ahead + main->behind, 2u);
}

TEST(SnapshotLoader, HistoryStopsAt400Commits) {
    TempRepo repo;
    std::string stream;
    for (int i = 1; i <= 405; ++i) {
        stream += "commit refs/heads/main\ncommitter T <t@example.com> " + std::to_string(1600000000 + i) +
                  " +0000\ndata <<END\nc" + std::to_string(i) + "\nEND\n";
        stream += "\n";
    }
    repo.write("stream.fi", stream);
    repo.git("fast-import --quiet < stream.fi");
    const auto [snapshot, diffs] = load(repo);
    ASSERT_EQ(snapshot.history.size(), 400u);
    EXPECT_EQ(snapshot.history.front().summary, "c405");
    EXPECT_EQ(snapshot.history.back().summary, "c6");
    EXPECT_EQ(snapshot.history.front().author_name, "T");
}

TEST(SnapshotLoader, StashesMatchGit) {
    TempRepo repo;
    repo.commit_file("a.txt", "1\n", "base commit");
    repo.write("a.txt", "2\n");
    repo.git("stash push -q");
    repo.write("a.txt", "3\n");
    repo.git("stash push -q -m 'custom message'");
    const auto [snapshot, diffs] = load(repo);
    const auto messages = split(repo.git("stash list --format=%gs"), '\n');
    ASSERT_EQ(snapshot.stashes.size(), 2u);
    for (std::size_t i = 0; i < snapshot.stashes.size(); ++i) {
        EXPECT_EQ(snapshot.stashes[i].message, messages[i]);
        EXPECT_EQ(snapshot.stashes[i].index, i);
    }
    EXPECT_EQ(snapshot.stashes[0].branch, "");
    EXPECT_EQ(snapshot.stashes[1].branch, "main");
    EXPECT_TRUE(snapshot.stashes[1].message.starts_with("WIP on main: "));
}

// A stash message that is not UTF-8 is treated like the snapshot's other texts: not shown.
TEST(SnapshotLoader, AStashMessageThatIsNotUtf8IsNotShown) {
    TempRepo repo;
    repo.commit_file("a.txt", "1\n", "base commit");
    repo.write("a.txt", "2\n");
    repo.git("stash push -q -m \"$(printf 'caf\\351')\"");
    const auto [snapshot, diffs] = load(repo);
    ASSERT_EQ(snapshot.stashes.size(), 1u);
    EXPECT_EQ(snapshot.stashes[0].message, "");
    EXPECT_EQ(snapshot.stashes[0].branch, "");
}

// The work tree compared in many small groups on several threads must give exactly what one
// comparison of the whole tree gives, and what git status says.
struct ChangesRead {
    RepoSnapshot snapshot = empty_snapshot();
    DiffMap diffs;
};

// `path` is a work tree or a git directory, opened as the program opens it.
ChangesRead read_changes_split(const std::filesystem::path& path, const WorkTreeSplit& split) {
    ChangesRead read;
    auto opened = open_repository(path);
    EXPECT_TRUE(opened) << path;
    if (opened) read_changes(opened->get(), read.snapshot, read.diffs, split);
    return read;
}

ChangesRead read_changes_split(const TempRepo& repo, const WorkTreeSplit& split) {
    return read_changes_split(repo.path(), split);
}

std::size_t split_group_count(const std::filesystem::path& path, std::size_t groups, std::size_t min_entries = 1) {
    auto opened = open_repository(path);
    EXPECT_TRUE(opened) << path;
    if (!opened || !git_repository_workdir(opened->get())) return 0;
    git_index* raw_index = nullptr;
    EXPECT_EQ(git_repository_index(&raw_index, opened->get()), 0);
    const IndexHandle index(raw_index);
    return split_work_tree(index.get(), git_repository_workdir(opened->get()), groups, min_entries).size();
}

std::size_t split_group_count(const TempRepo& repo, std::size_t groups) { return split_group_count(repo.path(), groups); }

constexpr WorkTreeSplit finest_split{.threads = 4, .groups = 64, .min_index = 0, .min_entries = 1};

void expect_split_matches_whole(const TempRepo& repo, const char* fixture, bool compare_with_git = true) {
    const ChangesRead whole = read_changes_split(repo, WorkTreeSplit{});
    const ChangesRead split = read_changes_split(repo, finest_split);
    EXPECT_EQ(split.snapshot.staged, whole.snapshot.staged) << fixture;
    EXPECT_EQ(split.snapshot.unstaged, whole.snapshot.unstaged) << fixture;
    EXPECT_EQ(split.snapshot.untracked, whole.snapshot.untracked) << fixture;
    EXPECT_EQ(split.diffs.size(), whole.diffs.size()) << fixture;
    EXPECT_TRUE(split.diffs == whole.diffs) << fixture;
    if (compare_with_git) expect_status_matches_git(repo, split.snapshot);
}

TEST(SnapshotLoader, AWorkTreeComparedInGroupsGivesTheWholeComparison) {
    TempRepo repo;
    repo.git("config core.symlinks true");
    std::string files;
    for (const char* dir : {"d0", "d1", "d2", "d3", "gone", "dir-to-file", "ab", "ab/d"})
        for (int f = 0; f < 5; ++f) repo.write(std::string(dir) + "/f" + std::to_string(f), "line\n" + std::string(dir) + "\n");
    for (const char* file : {"ab.txt", "ab-c.txt", "ab0.txt", "to-link", "to-dir", "d0/star*[x].txt", "keep/x.log"})
        repo.write(file, std::string(file) + "\n");
    repo.write(".gitignore", "*.log\nbuild/\n!keep.log\n");
    repo.write("d0/.gitignore", "local-*\n");
    ASSERT_EQ(testing::run_in(repo.path(), "ln -s ab.txt link-to-file && ln -s d0 linkdir").status, 0);
    repo.git("add -A");
    repo.git("add -f keep/x.log");
    repo.git("commit -q -m base");
    repo.git("-c protocol.file.allow=always submodule add -q ./ sub");
    repo.git("commit -q -m sub");

    repo.write("d0/f1", "changed\n");
    repo.write("d1/f2", "staged\n");
    repo.git("add d1/f2");
    repo.write("d2/f3", "staged\n");
    repo.git("add d2/f3");
    repo.write("d2/f3", "staged\nthen changed\n");
    repo.git("rm -q d3/f0");
    ASSERT_EQ(testing::run_in(repo.path(), "rm d3/f4 && rm -r gone").status, 0);
    // Type changes both ways, a file that became a folder and a folder that became a file.
    ASSERT_EQ(testing::run_in(repo.path(), "rm to-link && ln -s d1 to-link && rm link-to-file && echo text > "
                                           "link-to-file && rm to-dir && mkdir to-dir && echo x > to-dir/inner && "
                                           "rm -r dir-to-file && echo file > dir-to-file")
                  .status,
              0);
    // Untracked files at the top, in split folders, in new folders and with non-ASCII names.
    for (const char* file : {"new-root.txt", "d0/new.txt", "fresh/x/y.txt", "\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt",
                             "d1/\xC3\xB1 \xC3\xA9.txt", "ab/d/new"})
        repo.write(file, "new\nfile\n");
    // Ignored by the top, by a folder's own rules, a whole ignored folder, and a negated pattern.
    for (const char* file : {"d1/x.log", "d0/local-1.txt", "build/out.o", "keep.log", "keep/x.log"})
        repo.write(file, "ignored?\n");
    ASSERT_EQ(testing::run_in(repo.path(), "git init -q nested && echo n > nested/n.txt && mkdir -p empty/deeper && "
                                           "ln -s d1 new-link")
                  .status,
              0);
    repo.git("-C sub commit -q --allow-empty -m moved");
    // Kept out of the work tree by a sparse checkout, and added with intent to add.
    repo.git("update-index --skip-worktree d2/f0");
    ASSERT_EQ(testing::run_in(repo.path(), "rm d2/f0").status, 0);

    ASSERT_GE(split_group_count(repo, 64), 10u);
    expect_split_matches_whole(repo, "tricky tree");
    // A file added with intent to add is listed as git lists it, added in the work tree only.
    repo.write("d1/ita.txt", "intent\n");
    repo.git("add -N d1/ita.txt");
    expect_split_matches_whole(repo, "intent to add");
}

TEST(SnapshotLoader, ConflictsAndFoldedCaseAreComparedAsAWhole) {
    {
        TempRepo repo;
        for (const char* dir : {"a", "b", "c"}) repo.commit_file(std::string(dir) + "/f.txt", "base\n", dir);
        ASSERT_TRUE(repo.merge_conflict("b/f.txt"));
        repo.write("c/new.txt", "new\n");
        ASSERT_GE(split_group_count(repo, 64), 2u);
        expect_split_matches_whole(repo, "conflict");
    }
    {
        TempRepo repo;
        repo.git("config core.ignorecase true");
        for (const char* file : {"Zeta/a.txt", "alpha/b.txt", "Beta/c.txt"}) repo.commit_file(file, "x\n", file);
        repo.write("Zeta/a.txt", "y\n");
        repo.write("gamma/new.txt", "new\n");
        expect_split_matches_whole(repo, "ignore case");
    }
}

// Every case below is read in one pass and in many splits (the cut points move with the number of
// groups and the folder threshold), and every reading must give the same lists in the same order
// and the same diffs as the single pass, whose lists must be what git status lists.
struct SplitCase {
    const char* name;
    // Changes the committed base tree; returns the path the program opens (a work tree or a git
    // directory) and the one git status runs in, both the fixture's own when empty.
    std::function<std::pair<std::filesystem::path, std::filesystem::path>(const TempRepo&, const std::filesystem::path&)>
        change;
    // Where libgit2's status list is the reference and git's differs (ignore rules): the single
    // pass is compared with libgit2's status list instead.
    bool git_agrees = true;
};

// Folders deep and wide enough for the splitter to cut inside them, and names whose byte order
// differs from folder order ('-' and '.' sort before '/', '0' after).
void write_split_base(const TempRepo& repo) {
    for (const char* dir : {"a", "a/b", "a/b/c", "src", "src/core", "src/ui", "docs", "z"})
        for (int f = 0; f < 4; ++f) repo.write(std::string(dir) + "/f" + std::to_string(f), std::string(dir) + " line\n");
    for (const char* file : {"a-b", "a.b", "a0", "src-x", "src.txt", "top.txt", "src/core-x"})
        repo.write(file, std::string(file) + "\n");
    repo.git("add -A");
    repo.git("commit -q -m base");
}

void sh(const std::filesystem::path& dir, const std::string& command) {
    const testing::CommandResult result = testing::run_in(dir, command);
    EXPECT_EQ(result.status, 0) << command;
}

std::vector<std::string> ordered_lines(const std::vector<ChangeEntry>& entries) {
    std::vector<std::string> lines;
    for (const ChangeEntry& e : entries)
        lines.push_back(std::string(change_kind_letter(e.kind)) + " " + std::string(change_area_text(e.area)) + " " +
                        e.path);
    return lines;
}

TEST(SnapshotLoader, SplitWorkTreeComparisonsMatchOnePassAndGit) {
    using Paths = std::pair<std::filesystem::path, std::filesystem::path>;
    const auto here = [](const TempRepo& repo, const std::string& command) {
        sh(repo.path(), command);
        return Paths{};
    };
    const std::vector<SplitCase> cases = {
        {"ignore rules in folders",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             repo.write(".gitignore", "*.log\nbuild/\n/top-only.txt\n");
             repo.write("src/.gitignore", "/anchored.txt\n**/deep.tmp\nout/**\n*.bak\n!keep.bak\n");
             repo.write("src/ui/.gitignore", "!*.txt\nf3\n");
             for (const char* file :
                  {"x.log", "src/x.log", "src/keep.log", "src/ui/keep.log", "src/anchored.txt", "src/ui/anchored.txt",
                   "src/build/o.o", "src/ui/build/o.o", "a/build", "z/build/o.o", "a/b/c/deep.tmp", "src/ui/deep.tmp",
                   "src/core/x/y/deep.tmp", "src/out/a/b.txt", "top-only.txt", "a/top-only.txt", "src/ui/n.txt",
                   "src/x.bak", "src/ui/keep.bak"})
                 repo.write(file, "u\n");
             repo.write("src/ui/f3", "changed but tracked\n");
             return Paths{};
         }},
        // libgit2 drops a negation without wildcards from a folder's file when it negates no rule of
        // that same file, where git applies it over the parent's rule.
        {"negation of a parent folder's rule",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             repo.write(".gitignore", "*.log\n");
             repo.write("src/.gitignore", "!keep.log\n");
             for (const char* file : {"src/keep.log", "src/ui/keep.log", "src/other.log", "keep.log"})
                 repo.write(file, "u\n");
             return Paths{};
         },
         false},
        {"a folder kept whole beside names that extend it",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "echo t > docs-old && echo t > docs.md && echo t > docs0 && git add -A && "
                               "git commit -qm d && echo m > docs/f2 && echo u > docs/new && echo m > docs.md");
         }},
        {"exclude file and core.excludesFile",
         [&](const TempRepo& repo, const std::filesystem::path& scratch) {
             repo.write(".git/info/exclude", "*.ex\n/a/b/only-here\n");
             sh(scratch, "printf '*.gx\\n!keep.gx\\n' > excludes");
             repo.git("config core.excludesFile " + single_quoted((scratch / "excludes").string()));
             for (const char* file : {"a/b/x.ex", "src/y.gx", "top.gx", "src/ui/keep.gx", "a/b/only-here",
                                      "a/b/c/only-here", "src/z.txt"})
                 repo.write(file, "u\n");
             return Paths{};
         }},
        {"untracked folders of ignored files",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             repo.write(".gitignore", "*.o\n");
             for (const char* file : {"junk/a.o", "junk/sub/b.o", "src/junk/c.o", "src/ui/mixed/c.o",
                                      "src/ui/mixed/d.txt", "a/b/c/only/deeper/e.o"})
                 repo.write(file, "u\n");
             return Paths{};
         }},
        {"ignored tracked files",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             repo.write(".gitignore", "src/ui/\n*.txt\nf2\n");
             repo.write("src/ui/f1", "changed\n");
             repo.write("src/ui/new", "ignored\n");
             repo.write("top.txt", "changed\n");
             repo.write("a/b/f2", "changed\n");
             sh(repo.path(), "rm src/ui/f0 a/f2");
             return Paths{};
         }},
        {"nested repositories",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             sh(repo.path(), "git init -q src/nested && echo n > src/nested/n.txt && git init -q a/b/inner && "
                             "echo i > a/b/inner/i && git -C a/b/inner add i && git -C a/b/inner commit -qm i && "
                             "mkdir -p z/not-repo && echo x > z/not-repo/.git");
             return Paths{};
         }},
        {"a tracked folder that became a repository",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "git init -q src/ui && echo m > src/ui/f1 && echo u > src/ui/new && rm src/ui/f2");
         }},
        // An untracked repository with no files of its own: git lists it, libgit2 takes it for an
        // empty folder.
        {"an empty nested repository",
         [&](const TempRepo& repo, const std::filesystem::path&) { return here(repo, "git init -q src/ui/empty-repo"); },
         false},
        {"submodules clean, changed and moved",
         [&](const TempRepo& repo, const std::filesystem::path& scratch) {
             sh(scratch, "git init -q -b main source && echo s > source/s.txt && git -C source add s.txt && "
                         "git -C source commit -qm s");
             const std::string source = single_quoted((scratch / "source").string());
             for (const char* at : {"sub-clean", "src/sub-dirty", "a/b/sub-moved", "src/ui/sub-untracked"})
                 repo.git("-c protocol.file.allow=always submodule add -q " + source + " " + at);
             repo.git("commit -qm subs");
             repo.write("src/sub-dirty/s.txt", "changed\n");
             repo.write("src/ui/sub-untracked/new.txt", "new\n");
             sh(repo.path() / "a/b/sub-moved", "git commit -q --allow-empty -m moved");
             return Paths{};
         }},
        {"symbolic links to folders",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             sh(repo.path(), "ln -s src link-src && ln -s ../a src/link-a && git add src/link-a && git commit -qm l && "
                             "rm src/link-a && ln -s ../z src/link-a && ln -s ../../docs src/ui/link-docs");
             return Paths{};
         }},
        {"files and folders replacing each other",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             sh(repo.path(), "rm top.txt && mkdir top.txt && echo i > top.txt/inner && rm -r z && echo f > z && "
                             "rm -r a/b/c && echo f > a/b/c && rm src/f1 && ln -s f0 src/f1 && rm -r docs && "
                             "ln -s src docs && rm src/core/f2 && mkdir -p src/core/f2/deeper && "
                             "echo d > src/core/f2/deeper/x");
             return Paths{};
         }},
        {"executable bit with core.filemode",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "chmod +x src/f0 a/b/f1 top.txt && echo m > src/ui/f2");
         }},
        {"executable bit without core.filemode",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "git config core.filemode false && chmod +x src/f0 a/b/f1 top.txt && echo m > src/ui/f2");
         }},
        {"links checked out without core.symlinks",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "ln -s f0 src/l1 && ln -s f1 src/l2 && ln -s ../f3 src/ui/l3 && git add -A && "
                               "git commit -qm links && git config core.symlinks false && rm src/l1 src/l2 src/ui/l3 && "
                               "printf f0 > src/l1 && printf other > src/l2 && ln -s ../f2 src/ui/l3");
         }},
        {"assume-unchanged and skip-worktree entries",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "git update-index --assume-unchanged src/f1 a/b/f0 && echo m > src/f1 && rm a/b/f0 && "
                               "git update-index --skip-worktree src/ui/f2 a/b/c/f1 docs/f0 && echo m > src/ui/f2 && "
                               "rm a/b/c/f1 && echo m > src/ui/f3");
         }},
        {"intent to add",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "echo i > src/ui/ita.txt && echo j > a/ita && echo k > a/b/c/ita-gone && "
                               "git add -N src/ui/ita.txt a/ita a/b/c/ita-gone && rm a/b/c/ita-gone");
         }},
        {"conflicted merge",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             sh(repo.path(), "git checkout -q -b side && echo side > src/core/f1 && echo side > a/b/f0 && "
                             "git rm -q z/f0 && echo side > docs/f1 && git commit -qam side && git checkout -q main && "
                             "echo main > src/core/f1 && echo main > a/b/f0 && echo main > z/f0 && git rm -q docs/f1 && "
                             "git commit -qam main");
             EXPECT_NE(repo.git_result("merge -q side").status, 0);
             repo.write("src/ui/f1", "changed\n");
             repo.write("src/ui/new", "new\n");
             return Paths{};
         }},
        {"sparse checkout",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "git sparse-checkout set --cone src/ui a/b && echo m > src/ui/f0 && echo m > a/b/f1 && "
                               "mkdir -p docs && echo u > docs/new && echo m > top.txt");
         }},
        {"names with spaces, non-ASCII and leading dashes",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             for (const char* file : {"src/with space.txt", "src/\xC3\xBCn\xC3\xAF.txt", "src/-dash", "--top",
                                      "a/b/\xE6\x97\xA5\xE6\x9C\xAC.txt", "a b/c d", "src/ui/ tab\there", "src/back\\slash",
                                      "src/ui/star*[?]"})
                 repo.write(file, "x\n");
             repo.git("add -- 'src/with space.txt' '--top'");
             repo.git("commit -qm names");
             repo.write("src/with space.txt", "changed\n");
             repo.write("--top", "changed\n");
             return Paths{};
         }},
        {"case-only renames",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "git mv src/f0 src/F0 && mv a/f1 a/F1 && git mv src/ui src/UI && mv a/b/c a/b/C");
         }},
        {"racy-clean files",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "echo aaaa > src/ui/racy && echo cccc > a/b/racy && git add src/ui/racy a/b/racy && "
                               "echo bbbb > src/ui/racy && echo dddd > a/b/racy && echo eeee > src/f2 && "
                               "touch -r .git/index src/ui/racy a/b/racy src/f2");
         }},
        {"empty folders",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "mkdir -p empty/deeper src/empty a/b/c/empty && rm src/core/* && echo n > z/new");
         }},
        {"deleted folders on cut points",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "rm -r src a/b docs && echo n > a/new");
         }},
        {"byte order against folder order",
         [&](const TempRepo& repo, const std::filesystem::path&) {
             return here(repo, "for f in a-b a.b a0 src-x src.txt src/core-x a/f0 src/core/f0; do echo m > $f; done && "
                               "for f in a-c a/b- a/b.x a/b0 a/b/c0 src/core. src/core0 src/core-/x; do mkdir -p "
                               "$(dirname $f) && echo u > $f; done");
         }},
        {"linked worktree",
         [&](const TempRepo& repo, const std::filesystem::path& scratch) {
             const std::filesystem::path linked = scratch / "linked";
             repo.git("worktree add -q -b other " + single_quoted(linked.string()));
             repo.write(".git/info/exclude", "*.ex\n");
             sh(linked, "echo m > src/ui/f1 && echo u > a/b/new && rm -r docs && echo s > z/f0 && git add z/f0 && "
                        "echo x > src/x.ex && echo i > .gitignore && echo '*.gi' > src/.gitignore && echo g > src/ui/g.gi");
             repo.write("src/f0", "main's own change\n");
             return Paths{linked, linked};
         }},
        {"work tree set by core.worktree",
         [&](const TempRepo& repo, const std::filesystem::path& scratch) {
             sh(scratch, "mkdir meta && mv " + single_quoted((repo.path() / ".git").string()) +
                             " meta/.git && git -C meta config core.worktree " + single_quoted(repo.path_text()) +
                             " && echo '*.ex' > meta/.git/info/exclude");
             repo.write("src/ui/f1", "changed\n");
             repo.write("src/ui/x.ex", "excluded\n");
             repo.write("a/b/new", "new\n");
             return Paths{scratch / "meta", scratch / "meta"};
         }},
        {"git directory named by a .git file",
         [&](const TempRepo& repo, const std::filesystem::path& scratch) {
             sh(scratch, "mv " + single_quoted((repo.path() / ".git").string()) + " separate.git && echo 'gitdir: " +
                             (scratch / "separate.git").string() + "' > " + single_quoted((repo.path() / ".git").string()));
             repo.write("src/ui/f1", "changed\n");
             repo.write("a/b/new", "new\n");
             return Paths{};
         }},
    };

    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempRepo repo;
        testing::TempDir scratch;
        repo.git("config core.symlinks true");
        write_split_base(repo);
        auto [open_at, status_at] = c.change(repo, scratch.path());
        if (open_at.empty()) open_at = repo.path();
        if (status_at.empty()) status_at = repo.path();

        const ChangesRead whole = read_changes_split(open_at, WorkTreeSplit{});
        if (c.git_agrees) {
            const ExpectedLists expected = status_from_git(status_at);
            EXPECT_EQ(describe(whole.snapshot.staged), expected.staged);
            EXPECT_EQ(describe(whole.snapshot.unstaged), expected.unstaged);
            EXPECT_EQ(describe(whole.snapshot.untracked), expected.untracked);
        } else {
            const RepoSnapshot expected = lists_from_status_list(open_at);
            EXPECT_EQ(ordered_lines(whole.snapshot.staged), ordered_lines(expected.staged));
            EXPECT_EQ(ordered_lines(whole.snapshot.unstaged), ordered_lines(expected.unstaged));
            EXPECT_EQ(ordered_lines(whole.snapshot.untracked), ordered_lines(expected.untracked));
        }
        ASSERT_GE(split_group_count(open_at, 64), 3u);
        for (const std::size_t groups : {2, 3, 5, 64})
            for (const std::size_t min_entries : {1, 6}) {
                SCOPED_TRACE(::testing::Message() << groups << " groups, folders over " << min_entries);
                const ChangesRead split =
                    read_changes_split(open_at, WorkTreeSplit{.threads = 3, .groups = groups, .min_index = 0,
                                                              .min_entries = min_entries});
                EXPECT_EQ(ordered_lines(split.snapshot.staged), ordered_lines(whole.snapshot.staged));
                EXPECT_EQ(ordered_lines(split.snapshot.unstaged), ordered_lines(whole.snapshot.unstaged));
                EXPECT_EQ(ordered_lines(split.snapshot.untracked), ordered_lines(whole.snapshot.untracked));
                EXPECT_TRUE(split.snapshot.staged == whole.snapshot.staged &&
                            split.snapshot.unstaged == whole.snapshot.unstaged &&
                            split.snapshot.untracked == whole.snapshot.untracked);
                EXPECT_TRUE(split.diffs == whole.diffs);
            }
    }
}

TEST(ShortId, CountsCharacters) {
    struct Case {
        std::string_view id;
        std::string_view expected;
    };
    for (auto [id, expected] : {Case{"0123456789abcdef", "0123456"},
                                {"abc", "abc"},
                                {"", ""},
                                {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                                 "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}})
        EXPECT_EQ(short_id(id), expected);
}

}  // namespace
}  // namespace tarvel
