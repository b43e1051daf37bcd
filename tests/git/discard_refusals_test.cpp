// A file discard throws away exactly the file the user confirmed, inside the work tree, or refuses.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::status_of;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

// Each case arranges one state that discard_path must refuse. The test then checks that the
// refusal is the outermost text and that status, index bytes, the listing of staged and untracked
// files, and a.txt's contents are exactly as they were before the call.
TEST(DiscardPath, RefusesWhatGitRefusesAndChangesNothing) {
    // path is what discard_path receives, arrange changes the fresh repository after the common
    // setup, and refusal is the exact outermost text expected.
    struct Case {
        std::string_view path;
        std::function<void(const TempRepo&)> arrange;
        std::string_view refusal;
    };
    const Case cases[] = {
        // A directory now stands where a deleted file was; its files are listed apart.
        {"gone.txt",
         [](const TempRepo& r) {
             // Removing the tracked file and writing gone.txt/inside.txt puts a directory holding
             // an untracked file where the index still records gone.txt as a file.
             std::filesystem::remove(r.path() / "gone.txt");
             r.write("gone.txt/inside.txt", "keep\n");
         },
         "a directory now stands at gone.txt"},
        // A half-done resolution must not be overwritten with conflict markers.
        {"a.txt",
         [](const TempRepo& r) {
             // merge_conflict leaves a.txt unmerged in the index, and the write that follows makes
             // a partial resolution that a discard would overwrite.
             r.merge_conflict("a.txt");
             r.write("a.txt", "half resolved\n");
         },
         "a.txt is unmerged"},
        {"sub",
         [](const TempRepo& r) {
             // The repository adds itself from ./ as a submodule; protocol.file.allow=always lets
             // git clone over the local file transport for this add.
             r.git("-c protocol.file.allow=always submodule add -q ./ sub");
             // HEAD~0 is the submodule's current commit, so this only detaches its HEAD; the edit
             // that follows gives sub changes of its own.
             r.git("-C sub checkout -q --detach HEAD~0");
             r.write("sub/a.txt", "edited in the submodule\n");
         },
         "sub is a submodule"},
        {"../outside.txt", [](const TempRepo&) {}, "../outside.txt is outside the work tree"},
    };
    // The outside case has an empty arrange, so ../outside.txt must be refused on its text alone.
    for (const auto& c : cases) {
        // Each case gets a fresh repository: gone.txt is staged before commit_file runs, so it is
        // tracked before arrange changes anything.
        TempRepo repo;
        repo.write("gone.txt", "tracked\n");
        repo.git("add gone.txt");
        repo.commit_file("a.txt", "a\n", "base");
        c.arrange(repo);
        // The snapshots are taken after arrange, so only what discard_path itself does can change
        // them.
        const std::string status = status_of(repo);
        const std::string index = index_bytes(repo);
        // ls-files -s lists each staged entry with its mode, id and stage number, and -o lists
        // untracked files that are not ignored; a.txt's text is added because an edit to it
        // changes neither list.
        const std::string files = repo.git("ls-files -s -o --exclude-standard") + repo.read("a.txt");
        auto result = discard_path(repo.path(), std::string(c.path));
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_EQ(result.error().outermost_text(), c.refusal);
        EXPECT_EQ(status_of(repo), status) << c.path;
        EXPECT_EQ(index_bytes(repo), index) << c.path;
        EXPECT_EQ(repo.git("ls-files -s -o --exclude-standard") + repo.read("a.txt"), files) << c.path;
    }
}

// Symbolic links never lead an operation out of the work tree.
struct OutsideFolder : ::testing::Test {
    // repo tracks dir/f.txt and file.txt; outside holds a same-named dir/f.txt with different
    // text, so anything read or written through a link shows up as a change.
    TempRepo repo;
    TempDir outside;
    void SetUp() override {
        repo.write("dir/f.txt", "tracked\n");
        repo.git("add dir/f.txt");
        repo.commit_file("file.txt", "tracked file\n", "base");
        std::filesystem::create_directories(outside.path() / "dir");
        std::ofstream(outside.path() / "dir/f.txt") << "outside\n";
        std::ofstream(outside.path() / "target.txt") << "outside target\n";
    }
    // Reads the whole file; a missing file gives an empty string because the stream just fails.
    std::string outside_bytes(const std::string& name) const {
        std::ifstream in(outside.path() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(OutsideFolder, ADirectoryReplacedByALinkIsNeitherWrittenNorReadThrough) {
    // The tracked directory becomes a link to the outside copy, whose f.txt says "outside" rather
    // than "tracked".
    std::filesystem::remove_all(repo.path() / "dir");
    std::filesystem::create_directory_symlink(outside.path() / "dir", repo.path() / "dir");
    // git itself refuses to add through the link; this confirms the setup before the program's own
    // operations are tried.
    ASSERT_NE(repo.git_result("add dir/f.txt").status, 0) << "git: beyond a symbolic link";

    auto discarded = discard_path(repo.path(), "dir/f.txt");
    ASSERT_FALSE(discarded.has_value());
    EXPECT_EQ(discarded.error().outermost_text(), "dir/f.txt is beyond a symbolic link");
    // Staging fails with its own context outermost, and the link reason appears only deeper in the
    // chain.
    auto staged = stage_path(repo.path(), "dir/f.txt");
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().outermost_text(), "git add dir/f.txt");
    EXPECT_NE(staged.error().chain_text().find("beyond a symbolic link"), std::string::npos);

    // Neither the outside file nor the staged blob changed.
    EXPECT_EQ(outside_bytes("dir/f.txt"), "outside\n");
    EXPECT_EQ(repo.git("show :dir/f.txt"), "tracked\n");
}

// Branch other has a different dir/f.txt, so switching to it would write that file, and with dir
// replaced by a link the write would land outside.
TEST_F(OutsideFolder, CheckoutAndStashDoNotWriteThroughALinkedDirectory) {
    repo.git("checkout -q -b other");
    repo.commit_file("dir/f.txt", "on other\n", "other");
    repo.git("checkout -q main");
    std::filesystem::remove_all(repo.path() / "dir");
    std::filesystem::create_directory_symlink(outside.path() / "dir", repo.path() / "dir");
    // The edit gives the stash something to save.
    repo.write("file.txt", "edited\n");

    // Only the refusal is checked here, not its wording.
    auto switched = checkout_branch(repo.path(), "other");
    ASSERT_FALSE(switched.has_value());
    auto stashed = save_stash(repo.path(), "m");
    ASSERT_FALSE(stashed.has_value());
    EXPECT_NE(stashed.error().chain_text().find("dir/f.txt is beyond a symbolic link"), std::string::npos)
        << stashed.error().chain_text();
    // No stash entry was made, the edit survives, and HEAD still names main.
    EXPECT_EQ(repo.git("stash list"), "");
    EXPECT_EQ(outside_bytes("dir/f.txt"), "outside\n");
    EXPECT_EQ(repo.read("file.txt"), "edited\n");
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "main");
}

// A tracked file replaced by a link to an outside file must be restored by replacing the link
// itself with a regular file, never by writing through it.
TEST_F(OutsideFolder, DiscardingAFileReplacedByALinkRestoresTheFileAndLeavesTheTarget) {
    std::filesystem::remove(repo.path() / "file.txt");
    std::filesystem::create_symlink(outside.path() / "target.txt", repo.path() / "file.txt");
    ASSERT_TRUE(discard_path(repo.path(), "file.txt").has_value());
    EXPECT_FALSE(std::filesystem::is_symlink(repo.path() / "file.txt"));
    EXPECT_EQ(repo.read("file.txt"), "tracked file\n");
    // The link's target keeps its text, and status is clean once the file is back.
    EXPECT_EQ(outside_bytes("target.txt"), "outside target\n");
    EXPECT_EQ(status_of(repo), "");
}

}  // namespace
}  // namespace tarvel
