// Operations killed (SIGKILL) at random moments on a large tree: every run ends with the old state
// or the new one, nothing of the user's work is lost, and `git fsck` finds the repository sound.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace tarvel {
namespace {

using testing::run_in;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

constexpr int file_count = 600;
constexpr int big_lines = 60000;
constexpr int huge_lines = 1200000;  // about 15 MB: a file discard takes long enough to be killed in

std::string big_file(std::string_view changed_line, int lines = big_lines) {
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 14);
    for (int i = 0; i < lines; ++i)
        text += i == lines / 2 ? std::string(changed_line) + "\n" : fmt::format("line {}\n", i);
    return text;
}

// Every work-tree file (outside .git) with its content.
using Files = std::map<std::string, std::string>;

Files files_of(const std::filesystem::path& root) {
    Files files;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[std::filesystem::relative(it->path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// What an operation may change, in forms that do not depend on the clock.
struct State {
    std::string head;  // symbolic name and tree of HEAD
    std::string index;  // `git ls-files -s`
    std::string stash;  // tree of the newest stash's work-tree commit, if any
    Files files;
    bool operator==(const State&) const = default;
};

std::string git_out(const std::filesystem::path& dir, const std::string& args) {
    return trimmed(run_in(dir, "git " + args).output);
}

State state_of(const std::filesystem::path& dir) {
    return {git_out(dir, "symbolic-ref -q HEAD") + " " + git_out(dir, "rev-parse HEAD^{tree}"),
            git_out(dir, "ls-files -s"), git_out(dir, "rev-parse -q --verify refs/stash^{tree}"), files_of(dir)};
}

// After a kill, what a user does before going on: remove the lock files the killed process held.
void clear_stale_locks(const std::filesystem::path& dir) {
    for (const char* lock : {".git/index.lock", ".git/HEAD.lock", ".git/refs/heads/main.lock", ".git/refs/stash.lock",
                             ".git/logs/refs/stash.lock"})
        std::filesystem::remove(dir / lock);
}

// Runs `op` in a child process and kills it after `delay`; false when it finished first.
bool killed_during(const std::function<void()>& op, std::chrono::microseconds delay) {
    const pid_t child = fork();
    if (child == 0) {
        op();
        _exit(0);
    }
    std::this_thread::sleep_for(delay);
    const bool still_running = ::kill(child, SIGKILL) == 0;
    int status = 0;
    waitpid(child, &status, 0);
    return still_running && WIFSIGNALED(status);
}

struct Operation {
    std::string_view name;
    std::function<void(const std::filesystem::path&)> arrange;  // in the template copy, before the run
    std::function<void(const std::filesystem::path&)> run;
    // Whether `after` is an acceptable end for a run that started at `before` (`done` is the end of
    // an unkilled run from the same start).
    std::function<bool(const State& before, const State& done, const State& after)> acceptable;
};

bool old_or_new(const State& before, const State& done, const State& after) { return after == before || after == done; }

// Each file is its old or its new version, never cut short, and HEAD and the index agree.
bool files_old_or_new(const State& before, const State& done, const State& after) {
    if (!((after.head == before.head && after.index == before.index) ||
          (after.head == done.head && after.index == done.index)))
        return false;
    for (const auto& [path, content] : after.files) {
        const auto old_file = before.files.find(path);
        const auto new_file = done.files.find(path);
        const bool is_old = old_file != before.files.end() && old_file->second == content;
        const bool is_new = new_file != done.files.end() && new_file->second == content;
        if (!is_old && !is_new) return false;
    }
    return true;
}

// The stash exists with the whole work, or it does not and the work is still in the work tree.
bool stash_keeps_the_work(const State& before, const State& done, const State& after) {
    if (after.stash.empty()) return after.files == before.files && after.index == before.index;
    // The index is put back to HEAD last, so it may still be the old one.
    const State settled{after.head, after.index == before.index ? done.index : after.index, after.stash, after.files};
    return after.stash == done.stash && files_old_or_new(before, done, settled);
}

class CrashConsistency : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new TempRepo;
        for (int i = 0; i < file_count; ++i)
            base_->write(fmt::format("d{}/f{}.txt", i % 40, i), fmt::format("file {}\n{}\n", i, std::string(400, 'x')));
        base_->write("big.txt", big_file("middle"));
        base_->write("huge.txt", big_file("middle", huge_lines));
        base_->git("add -A");
        base_->git("commit -q -m base");
        base_->git("branch other");
        base_->git("checkout -q other");
        for (int i = 0; i < file_count; i += 3) base_->write(fmt::format("d{}/f{}.txt", i % 40, i), "on other\n");
        base_->git("commit -q -a -m other");
        base_->git("checkout -q main");
    }
    static void TearDownTestSuite() { delete base_; }

    // A copy of the large repository with `arrange` applied, in its own folder.
    static std::filesystem::path copy_of(const TempDir& into, const Operation& op) {
        const auto dir = into.path() / "repo";
        run_in(into.path(), "cp -a " + single_quoted(base_->path_text()) + " repo");
        op.arrange(dir);
        return dir;
    }

    static TempRepo* base_;
};

TempRepo* CrashConsistency::base_ = nullptr;

void modify_many(const std::filesystem::path& dir) {
    for (int i = 1; i < file_count; i += 4)
        std::ofstream(dir / fmt::format("d{}/f{}.txt", i % 40, i)) << "changed " << i << "\n";
}

// The operations killed part-way; each is its own test, so each gets the whole time limit and
// they run side by side.
const std::vector<Operation>& killed_operations() {
    static const std::vector<Operation> operations = {
        {"stage all", modify_many, [](const auto& dir) { (void)stage_all_paths(dir); }, old_or_new},
        {"commit",
         [](const auto& dir) {
             modify_many(dir);
             run_in(dir, "git add -A");
         },
         [](const auto& dir) { (void)commit_index(dir, "commit"); }, old_or_new},
        {"checkout", [](const auto&) {}, [](const auto& dir) { (void)checkout_branch(dir, "other"); },
         files_old_or_new},
        {"stash", modify_many, [](const auto& dir) { (void)save_stash(dir, "m"); }, stash_keeps_the_work},
        {"hunk discard", [](const auto& dir) { std::ofstream(dir / "big.txt") << big_file("edited"); },
         [](const auto& dir) {
             auto loaded = load_repository_snapshot(dir);
             if (!loaded) return;
             const auto found = loaded->diff_map.find(DiffKey{"big.txt", false});
             if (found == loaded->diff_map.end()) return;
             (void)discard_hunk_in_worktree(dir, "big.txt", 0,
                                            hunk_identity(found->second, 0).value_or(HunkIdentity{}));
         },
         old_or_new},
        {"stash apply",
         [](const auto& dir) {
             modify_many(dir);
             std::ofstream(dir / "big.txt") << big_file("stashed");
             run_in(dir, "git stash -q");
         },
         [](const auto& dir) { (void)apply_stash(dir, 0); }, files_old_or_new},
        {"file discard", [](const auto& dir) { std::ofstream(dir / "huge.txt") << big_file("edited", huge_lines); },
         [](const auto& dir) { (void)discard_path(dir, "huge.txt"); }, old_or_new},
    };
    return operations;
}

class KilledRun : public CrashConsistency, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(KilledRun, EndsOldOrNewAndFsckIsClean) {
    const Operation& op = killed_operations()[GetParam()];
    std::mt19937 random(20261215);
    // One run to the end gives the new state and how long the operation takes.
    TempDir finished;
    const auto done_dir = copy_of(finished, op);
    const State before = state_of(done_dir);
    const auto started = std::chrono::steady_clock::now();
    op.run(done_dir);
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const State done = state_of(done_dir);
    ASSERT_NE(done, before) << op.name << " changed nothing";

    // A run that ends before its kill tests nothing, and under load the first run can take far
    // longer than the later ones: after each such run the kills aim below its delay, and a
    // few more runs are made while none has been cut short.
    int interrupted = 0;
    auto aim = took;
    for (int run = 0; run < 6 || (interrupted == 0 && run < 12); ++run) {
        TempDir scratch;
        const auto dir = copy_of(scratch, op);
        const auto delay = std::chrono::microseconds(random() % (aim.count() + 1));
        if (killed_during([&] { op.run(dir); }, delay)) ++interrupted;
        else aim = std::min(aim, delay * 3 / 4);
        clear_stale_locks(dir);
        const State after = state_of(dir);
        EXPECT_TRUE(op.acceptable(before, done, after)) << op.name << " killed after " << delay.count() << " us";
        const auto fsck = run_in(dir, "git fsck --no-dangling --no-progress 2>&1");
        EXPECT_EQ(fsck.status, 0) << op.name << ": " << fsck.output;
    }
    EXPECT_GT(interrupted, 0) << op.name << " always finished before the kill";
}

INSTANTIATE_TEST_SUITE_P(CrashConsistency, KilledRun, ::testing::Range<std::size_t>(0, killed_operations().size()),
                         [](const auto& info) {
                             std::string name(killed_operations()[info.param].name);
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Runs `op` in a child process that may not write any file larger than `limit` bytes, as on a disk
// that fills up while the operation writes.
void run_with_file_size_limit(const std::function<void()>& op, rlim_t limit) {
    const pid_t child = fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit size{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        op();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// A write that fails part-way (a full disk) leaves each file whole: old or new.
TEST_F(CrashConsistency, AWriteThatFailsPartWayLeavesEveryFileWhole) {
    const std::vector<Operation> operations = {
        {"stash apply",
         [](const auto& dir) {
             modify_many(dir);
             std::ofstream(dir / "big.txt") << big_file("stashed");
             run_in(dir, "git stash -q");
         },
         [](const auto& dir) { (void)apply_stash(dir, 0); }, files_old_or_new},
        {"file discard", [](const auto& dir) { std::ofstream(dir / "huge.txt") << big_file("edited", huge_lines); },
         [](const auto& dir) { (void)discard_path(dir, "huge.txt"); }, old_or_new},
    };
    for (const Operation& op : operations) {
        TempDir finished;
        const auto done_dir = copy_of(finished, op);
        const State before = state_of(done_dir);
        op.run(done_dir);
        const State done = state_of(done_dir);
        ASSERT_NE(done, before) << op.name << " changed nothing";

        TempDir scratch;
        const auto dir = copy_of(scratch, op);
        run_with_file_size_limit([&] { op.run(dir); }, 256 * 1024);
        clear_stale_locks(dir);
        const State after = state_of(dir);
        EXPECT_NE(after, done) << op.name << " was not stopped by the limit";
        EXPECT_TRUE(op.acceptable(before, done, after)) << op.name;
        const auto fsck = run_in(dir, "git fsck --no-dangling --no-progress 2>&1");
        EXPECT_EQ(fsck.status, 0) << op.name << ": " << fsck.output;
    }
}

}  // namespace
}  // namespace tarvel
