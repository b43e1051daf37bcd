// Staging everything gives the index `git add -A` gives, with or without attributes and filters.
#include "git/local_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::run_in;
using testing::TempDir;
using testing::TempRepo;

// Tracked files of every kind, then changes of every kind: rewritten (one of the same size), made
// executable, deleted, turned into a link, new files, links and folders.
void make_changes(const TempRepo& repo) {
    repo.write("plain.txt", "one\n");
    repo.write("same.txt", "aaaa\n");
    repo.write("run.sh", "echo\n");
    repo.write("gone.txt", "gone\n");
    repo.write("becomes-link.txt", "file\n");
    repo.write("dir/file.txt", "file\n");
    std::filesystem::create_symlink("plain.txt", repo.path() / "link");
    repo.git("add -A");
    repo.git("commit -q -m base");
    repo.write("plain.txt", "one\ntwo\n");
    repo.write("same.txt", "bbbb\n");
    std::filesystem::permissions(repo.path() / "run.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove(repo.path() / "gone.txt");
    std::filesystem::remove(repo.path() / "becomes-link.txt");
    std::filesystem::create_symlink("dir/file.txt", repo.path() / "becomes-link.txt");
    std::filesystem::remove(repo.path() / "link");
    std::filesystem::create_symlink("dir", repo.path() / "link");
    std::filesystem::create_symlink("missing", repo.path() / "dangling");
    repo.write("crlf.txt", "a\r\nb\r\n");
    repo.write("sub/deep/crlf.txt", "c\r\nd\r\n");
    repo.write("sub/empty.txt", "");
}

// Old times everywhere, so the index written afterwards is newer than every file and a wrong
// stat field in an entry shows as a change to `git diff-files`.
void age_files(const TempRepo& repo) { repo.git("ls-files -z -o -m | xargs -0 touch -h -c -d 2020-01-01"); }

struct Case {
    const char* name;
    std::function<void(const TempRepo&)> setup;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class StageAllLikeGit : public ::testing::TestWithParam<Case> {};

TEST_P(StageAllLikeGit, SameEntriesAsGitAndNothingStatDirty) {
    TempRepo repo;
    make_changes(repo);
    GetParam().setup(repo);
    age_files(repo);
    TempDir scratch;
    const auto copy = scratch.path() / "copy";
    std::filesystem::copy(repo.path(), copy,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    ASSERT_EQ(run_in(copy, "git add -A").status, 0);

    ASSERT_TRUE(stage_all_paths(repo.path()).has_value());
    EXPECT_EQ(repo.git("ls-files -s"), run_in(copy, "git ls-files -s").output);
    EXPECT_EQ(repo.git("diff-files --name-status"), "");
    EXPECT_EQ(repo.git("status --porcelain -uall"), run_in(copy, "git status --porcelain -uall").output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StageAllLikeGit,
    ::testing::Values(
        Case{"NoAttributes", [](const TempRepo&) {}},
        Case{"AttributesInASubfolder", [](const TempRepo& r) { r.write("sub/.gitattributes", "*.txt text\n"); }},
        Case{"InfoAttributes", [](const TempRepo& r) { r.write(".git/info/attributes", "*.txt text\n"); }},
        Case{"AttributesOnlyInTheIndex",
             [](const TempRepo& r) {
                 r.commit_file(".gitattributes", "*.txt text\n", "attributes");
                 std::filesystem::remove(r.path() / ".gitattributes");
             }},
        Case{"AutoCrlf", [](const TempRepo& r) { r.git("config core.autocrlf true"); }},
        Case{"AutoCrlfInput", [](const TempRepo& r) { r.git("config core.autocrlf input"); }},
        Case{"FileModeNotTrusted", [](const TempRepo& r) { r.git("config core.filemode false"); }},
        Case{"ConfiguredAttributesFile",
             [](const TempRepo& r) {
                 r.write(".git/extra-attributes", "*.txt text\n");
                 r.git("config core.attributesFile \"$PWD/.git/extra-attributes\"");
             }}),
    [](const auto& info) { return std::string(info.param.name); });

// Files beyond the in-memory size, empty files, and a tracked file that became a folder.
TEST(StageAll, LargeAndEmptyFilesAndAFileReplacedByAFolder) {
    TempRepo repo;
    repo.commit_file("a", "file\n", "base");
    std::filesystem::remove(repo.path() / "a");
    repo.write("a/inside.txt", "now a folder\n");
    repo.write("big.bin", std::string(17 * 1024 * 1024, 'x'));
    repo.write("empty", "");
    TempDir scratch;
    const auto copy = scratch.path() / "copy";
    std::filesystem::copy(repo.path(), copy, std::filesystem::copy_options::recursive);
    ASSERT_EQ(run_in(copy, "git add -A").status, 0);
    ASSERT_TRUE(stage_all_paths(repo.path()).has_value());
    EXPECT_EQ(repo.git("ls-files -s"), run_in(copy, "git ls-files -s").output);
    EXPECT_EQ(repo.git("diff-files --name-status"), "");
}

}  // namespace
}  // namespace tarvel
