// Repository states where the lists and "Stage all" must say what git says: an edit in the index's
// own second that keeps the entry's recorded time, a rename in case only under core.ignorecase, a
// nested repository, and an unstage in a partial clone whose old version was never downloaded.
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/snapshot_loader.hpp"

#include "support/racy_edit.hpp"
#include "support/repo_checks.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarvel {
namespace {

using testing::run_in;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

// The lists as `git status --porcelain` lines: index side, work-tree side, path; untracked as "??".
std::string listed(const std::filesystem::path& dir) {
    auto loaded = load_repository_snapshot(dir);
    if (!loaded) return "no repository";
    std::set<std::string> lines;
    const auto letter = [](ChangeKind kind) {
        switch (kind) {
        case ChangeKind::Added: return 'A';
        case ChangeKind::Deleted: return 'D';
        default: return 'M';
        }
    };
    for (const ChangeEntry& entry : loaded->snapshot.staged)
        lines.insert(std::string("S") + letter(entry.kind) + " " + entry.path);
    for (const ChangeEntry& entry : loaded->snapshot.unstaged)
        lines.insert(std::string("W") + letter(entry.kind) + " " + entry.path);
    for (const ChangeEntry& entry : loaded->snapshot.untracked) lines.insert("?? " + entry.path);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// `git status --porcelain` in the same form as `listed`.
std::string git_listed(const std::filesystem::path& dir) {
    const std::string porcelain = run_in(dir, "git status --porcelain -uall").output;
    std::set<std::string> lines;
    std::size_t at = 0;
    while (at < porcelain.size()) {
        const std::size_t end = porcelain.find('\n', at);
        const std::string line = porcelain.substr(at, end - at);
        at = end == std::string::npos ? porcelain.size() : end + 1;
        if (line.size() < 4) continue;
        const std::string path = line.substr(3);
        const auto kind = [](char c) { return c == 'A' ? 'A' : c == 'D' ? 'D' : 'M'; };
        if (line.starts_with("??")) {
            lines.insert("?? " + path);
            continue;
        }
        if (line[0] != ' ') lines.insert(std::string("S") + kind(line[0]) + " " + path);
        if (line[1] != ' ') lines.insert(std::string("W") + kind(line[1]) + " " + path);
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string index_file(const std::filesystem::path& dir) { return run_in(dir, "od -c .git/index").output; }

// The entry records the file's time in the index's own second, a little before the index was
// written; the edit keeps that time to the nanosecond (as cp -p, rsync -t or tar x keep it).
TEST(ListsAsGit, AnEditKeepingItsEntrysTimeInTheIndexsSecondIsListed) {
    TempRepo repo;
    repo.commit_file("a.txt", "one\n", "base");
    repo.git("config core.trustctime false");
    const std::string script =
        "t=$(($(date +%s) - 100)) && touch -d @$t.100000000 a.txt && git update-index --refresh -q &&"
        " touch -d @$t.500000000 .git/index && printf 'two\\n' > a.txt && touch -d @$t.100000000 a.txt";
    ASSERT_EQ(run_in(repo.path(), script).status, 0);
    EXPECT_EQ(git_listed(repo.path()), "WM a.txt\n");
    EXPECT_EQ(listed(repo.path()), git_listed(repo.path()));
}

TEST(ListsAsGit, ARenameInCaseOnlyUnderIgnoreCaseIsTheDeletionGitShows) {
    TempRepo ours;
    ours.commit_file("readme.txt", "text\n", "base");
    ours.git("config core.ignorecase true");
    run_in(ours.path(), "mv readme.txt README.txt");
    TempDir twin;
    testing::copy_repository(ours.path(), twin.path());
    EXPECT_EQ(listed(ours.path()), git_listed(ours.path()));
    ASSERT_TRUE(stage_all_paths(ours.path()));
    ASSERT_EQ(run_in(twin.path(), "git add -A").status, 0);
    EXPECT_EQ(ours.git("ls-files -s"), run_in(twin.path(), "git ls-files -s").output);
    EXPECT_EQ(listed(ours.path()), git_listed(twin.path()));
}

TEST(ListsAsGit, StageAllAddsANestedRepositoryAsGitAddDoes) {
    TempRepo ours;
    ours.commit_file("a", "a\n", "base");
    ours.write("plain.txt", "new\n");
    run_in(ours.path(),
           "git init -q -b main nested && cd nested && git config user.name N && git config user.email n@x &&"
           " echo n > n && git add n && git commit -q -m n");
    // One without a commit stays as it is.
    run_in(ours.path(), "git init -q -b main empty && echo e > empty/e");
    TempDir twin;
    testing::copy_repository(ours.path(), twin.path());
    ASSERT_TRUE(stage_all_paths(ours.path()));
    run_in(twin.path(), "git add -A 2>/dev/null; git add plain.txt nested");
    EXPECT_EQ(ours.git("ls-files -s"), run_in(twin.path(), "git ls-files -s").output);
    EXPECT_NE(ours.git("ls-files -s").find("160000"), std::string::npos);
}

TEST(ListsAsGit, UnstagingWhatAPartialCloneNeverDownloadedSaysSo) {
    TempRepo origin;
    origin.git("config uploadpack.allowfilter true");
    origin.commit_file("a.txt", "old\n", "base");
    origin.commit_file("b.txt", "b\n", "second");
    origin.write("a.txt", "newer\n");
    origin.git("commit -q -am third");
    TempDir dir;
    ASSERT_EQ(
        run_in(dir.path(), "git clone -q --filter=blob:none --no-checkout file://" + single_quoted(origin.path_text()) +
                               " clone && cd clone && git checkout -q main &&"
                               " git reset -q --soft HEAD~2")
            .status,
        0);
    const std::filesystem::path clone = dir.path() / "clone";
    // HEAD is now at "base", whose a.txt ("old") was never downloaded; "newer" is staged over it.
    const std::string missing = run_in(clone, "git rev-list --objects --missing=print HEAD | grep '^?'").output;
    ASSERT_NE(missing.find(trimmed(run_in(clone, "git rev-parse HEAD:a.txt").output)), std::string::npos) << missing;
    const std::string index = index_file(clone);
    auto unstaged = unstage_path(clone, "a.txt");
    ASSERT_FALSE(unstaged);
    EXPECT_EQ(unstaged.error().outermost_text(),
              "a.txt: its committed version is not downloaded yet (a partial clone): run `git reset -q -- a.txt`, "
              "which fetches it")
        << unstaged.error().chain_text();
    EXPECT_TRUE(index_file(clone) == index);
}

}  // namespace
}  // namespace tarvel
