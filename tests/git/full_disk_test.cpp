// Local writes on a nearly full disk: with 0 to 100 KiB left, commit, stage-and-commit, stash save,
// stash apply and checkout either do what git does on a copy with room to spare, or fail and leave
// HEAD, the index, the stash list, the merge state and the work tree exactly as they were.
#include "git/branch_ops.hpp"
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/stash_ops.hpp"

#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <set>

namespace tarvel {
namespace {

using testing::run_in;
using testing::TempDir;
using testing::trimmed;

// Records a non-zero exit as a non-fatal failure but still returns the output.
std::string sh(const std::filesystem::path& dir, const std::string& command) {
    auto result = run_in(dir, command);
    EXPECT_EQ(result.status, 0) << command << " in " << dir;
    return result.output;
}

// Reads the file in binary; a missing file gives an empty string, which is how absent MERGE_*
// files are recorded.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A tmpfs of its own, so that filling it fills nothing else.
class SmallDisk {
public:
    // Mounts an 8 MiB tmpfs over the temporary directory. If the mount fails, for example without
    // root, mounted_ is set to false and nothing is thrown, so the test can report it.
    SmallDisk() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=8m") == 0; }
    ~SmallDisk() {
        // MNT_DETACH unmounts even if something still uses the mount.
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_.path(); }

    // Fills the disk until `bytes` are left; the filler goes with `release`.
    bool leave_free(std::uint64_t bytes) {
        // Free space is f_bavail times f_bsize. If that is already at or below the target, nothing
        // is filled. Otherwise a filler of free minus bytes is preallocated: with 7,900 KiB free
        // and a 4 KiB target, the filler is 7,896 KiB. posix_fallocate returns 0 on success.
        struct statvfs info {};
        if (::statvfs(path().c_str(), &info) != 0) return false;
        const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_bsize;
        if (free <= bytes) return true;
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const bool filled = ::posix_fallocate(fd, 0, static_cast<off_t>(free - bytes)) == 0;
        ::close(fd);
        return filled;
    }
    // Removing the filler gives back all the space it took.
    void release() const { std::filesystem::remove(filler()); }

private:
    std::filesystem::path filler() const { return path() / "filler"; }
    TempDir dir_;
    bool mounted_ = false;
};

// What a failed operation must leave as it was.
struct RepoState {
    std::string head;
    std::string index;
    std::string stashes;
    std::string merge_state;
    std::string work_tree;
    // The defaulted comparison needs all five fields to match.
    bool operator==(const RepoState&) const = default;
};

// Every file outside .git is listed as its relative path plus its contents; the set sorts the
// lines, so the order the directory is walked in does not matter.
std::string work_tree_listing(const std::filesystem::path& work) {
    std::set<std::string> lines;
    for (auto it = std::filesystem::recursive_directory_iterator(work);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string relative = std::filesystem::relative(it->path(), work).string();
        // disable_recursion_pending keeps the walk out of the git directory, which the other
        // fields cover.
        if (relative == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory()) lines.insert(relative + ": " + read_file(it->path()));
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

RepoState state_of(const std::filesystem::path& work) {
    RepoState state;
    // Records the HEAD commit, the branch HEAD names (printed only when HEAD is a symbolic ref,
    // because of -q), and the last three reflog ids, so a ref that moved and came back still
    // shows.
    state.head = sh(work, "git rev-parse HEAD; git symbolic-ref -q HEAD; git reflog -n 3 --format=%H");
    state.index = read_file(work / ".git/index");
    // run_in is used rather than sh because --verify exits non-zero when there is no stash, which
    // is a valid state.
    state.stashes = run_in(work, "git rev-parse -q --verify refs/stash; git stash list --format='%H %gs'").output;
    // Each merge file is recorded by name with its contents, which are empty when it is absent.
    for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE"})
        state.merge_state += std::string(name) + ": " + read_file(work / ".git" / name) + "\n";
    state.work_tree = work_tree_listing(work);
    return state;
}

// What a successful operation must have in common with git's on a twin: neither ids of commits
// (their times differ) nor index bytes, but trees, parents, the stash list and the files.
std::string outcome_of(const std::filesystem::path& work) {
    // Prints the HEAD tree, the word count of the parents line (2 for one parent, 3 for a merge),
    // the branch, porcelain status, stash trees and subjects, and which merge files exist; the
    // final true keeps a failed test on the last name from failing sh.
    return sh(work,
              "git rev-parse HEAD^{tree}; git rev-list --parents -n 1 HEAD | wc -w; git symbolic-ref -q HEAD;"
              " git status --porcelain -uall; git stash list --format='%T %gs';"
              " for f in MERGE_HEAD MERGE_MSG MERGE_MODE; do test -e .git/$f && echo $f; done; true") +
           work_tree_listing(work);
}

struct Operation {
    std::string_view name;
    std::string setup;  // shell commands on a repository holding a, d/b (committed on main) and a branch topic
    std::function<std::expected<void, ErrorChain>(const std::filesystem::path&)> run;
    std::string git;  // what git does for it on the twin
};

// Keeps only success or the error, so operations returning different value types fit one
// signature.
std::expected<void, ErrorChain> done(auto result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
}

// The merge setup conflicts on a, so "|| true" lets the chain go on; resolving and adding a leaves
// MERGE_HEAD, and the commit must then record two parents and clear the merge state.
const Operation operations[] = {
    {"commit", "echo a2 > a && echo new > d/c && git add -A",
     [](const auto& work) { return done(commit_index(work, "full")); }, "git commit -q -m full"},
    {"commit concluding a merge",
     "git checkout -q -b side && echo side > a && git commit -qam side && git checkout -q main &&"
     " echo main > a && git commit -qam main && (git merge -q side || true) && echo merged > a && git add a",
     [](const auto& work) { return done(commit_index(work, "full")); }, "git commit -q -m full"},
    {"stage and commit", "echo a2 > a && echo new > d/c && rm d/b",
     [](const auto& work) {
         auto committed = stage_all_and_commit(work, "full");
         // stage_all_and_commit's error wraps the ErrorChain in its error member.
         if (!committed) return std::expected<void, ErrorChain>(std::unexpected(std::move(committed.error().error)));
         return std::expected<void, ErrorChain>();
     },
     "git add -A && git commit -q -m full"},
    {"stash save", "echo first > a && git stash -q && echo a2 > a && git add a && echo b2 > d/b",
     [](const auto& work) { return done(save_stash(work, "full")); }, "git stash push -q -m full"},
    {"stash apply", "echo a2 > a && echo b2 > d/b && git stash -q",
     [](const auto& work) { return apply_stash(work, 0); }, "git stash apply -q"},
    {"checkout", "true", [](const auto& work) { return checkout_branch(work, "topic"); }, "git checkout -q topic"},
};

void make_repository(const std::filesystem::path& work, const std::string& setup) {
    std::filesystem::create_directories(work);
    // main holds a and d/b in the base commit; topic changes a and adds d/t. The setup commands
    // run back on main.
    sh(work,
       "git init -q -b main . && git config user.name 'Test Author' && git config user.email author@example.com &&"
       " echo a > a && mkdir d && echo b > d/b && git add -A && git commit -q -m base &&"
       " git checkout -q -b topic && echo topic > a && echo t > d/t && git add -A && git commit -q -m topic &&"
       " git checkout -q main && " +
           setup);
}

// Lets gtest print a parameter by its name.
void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

class FullDisk : public ::testing::TestWithParam<Operation> {};

TEST_P(FullDisk, IsDoneOrLeavesEverythingAsItWas) {
    SmallDisk disk;
    // Without a tmpfs the test cannot fill a disk safely, so it stops here.
    ASSERT_TRUE(disk.mounted()) << "mounting a tmpfs needs root";
    {
        const Operation& operation = GetParam();
        bool succeeded_once = false;
        // Made once; each step works on a fresh copy of it, and git on another.
        TempDir made;
        make_repository(made.path() / "r", operation.setup);
        TempDir twin;
        sh(twin.path(), "cp -a " + single_quoted((made.path() / "r").string()) + " r && cd r && " + operation.git);
        const std::string expected = outcome_of(twin.path() / "r");
        // Steps from 0 to 100 KiB by 4 give 26 runs.
        for (std::uint64_t kib = 0; kib <= 100; kib += 4) {
            SCOPED_TRACE(::testing::Message() << operation.name << " with " << kib << " KiB free");
            const std::filesystem::path work = disk.path() / "r";
            // Each step copies the repository in before the disk is filled, so the copy itself has
            // room.
            std::filesystem::remove_all(work);
            sh(disk.path(), "cp -a " + single_quoted((made.path() / "r").string()) + " r");
            const RepoState before = state_of(work);

            // The filler goes away right after the operation, so the checks and the git commands
            // they run have space.
            ASSERT_TRUE(disk.leave_free(kib * 1024));
            auto result = operation.run(work);
            disk.release();

            // The object store must pass fsck, and no lock file or file of this program may
            // remain, whether the operation succeeded or failed.
            const auto fsck = run_in(work, "git fsck --no-dangling 2>&1");
            EXPECT_EQ(fsck.status, 0) << fsck.output;
            EXPECT_EQ(run_in(work, "ls .git | grep -e lock -e tarvel").output, "");
            if (result) {
                succeeded_once = true;
                EXPECT_EQ(outcome_of(work), expected);
            } else {
                const RepoState after = state_of(work);
                EXPECT_EQ(after.head, before.head) << result.error().chain_text();
                // Compared with == so that a mismatch prints the error chain rather than the index
                // bytes.
                EXPECT_TRUE(after.index == before.index) << result.error().chain_text();
                EXPECT_EQ(after.stashes, before.stashes) << result.error().chain_text();
                EXPECT_EQ(after.merge_state, before.merge_state);
                EXPECT_EQ(after.work_tree, before.work_tree);
                EXPECT_FALSE(result.error().outermost_text().empty());
            }
        }
        // At least one step must succeed, so 100 KiB free has to be enough.
        EXPECT_TRUE(succeeded_once) << operation.name << " never succeeded, even with 100 KiB free";
    }
}

// Non-alphanumeric characters become underscores, so "stash save" yields the test name
// "stash_save".
INSTANTIATE_TEST_SUITE_P(Writes, FullDisk, ::testing::ValuesIn(operations), [](const auto& info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

}  // namespace
}  // namespace tarvel
