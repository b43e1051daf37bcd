// stage_all_vs_git REPO [RUNS]: Stage all and Unstage all as the window runs them (the operation,
// then the snapshot reload it is followed by) against `git add -A` and `git reset` on a copy of
// the same repository in the same run, alternating the two. REPO is left as it is: each run
// works in copies of it. The last lines are "stage all/git add -A ratio: R" and
// "unstage all/git reset ratio: R", each with the reload (what the window blocks for); the lines
// above them give the operations alone.
#include "git/local_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "timing.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::median;
using bench::milliseconds_since;

bool run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Milliseconds for `git -C repo words...`; negative when it failed.
double timed_git(const std::filesystem::path& repo, const std::vector<std::string>& words) {
    std::vector<std::string> all{"git", "--no-pager", "-C", repo.string()};
    all.insert(all.end(), words.begin(), words.end());
    const auto start = Clock::now();
    return run(all) ? milliseconds_since(start) : -1;
}

struct Timed {
    double operation = -1;  // the operation alone
    double whole = -1;      // with the reload after it
};

template <typename Operation>
Timed timed_operation(const std::filesystem::path& repo, Operation operation) {
    const auto start = Clock::now();
    if (!operation(repo)) return {};
    const double alone = milliseconds_since(start);
    if (!tarvel::load_repository_snapshot(repo)) return {};
    return {alone, milliseconds_since(start)};
}

void copy_repo(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove_all(to);
    if (!run({"cp", "-a", from.string(), to.string()})) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fmt::print(stderr, "usage: stage_all_vs_git REPO [RUNS]\n");
        return 2;
    }
    const std::filesystem::path repo(argv[1]);
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string pattern = (std::filesystem::temp_directory_path() / "stage-all-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path work(pattern);
    const std::filesystem::path ours = work / "ours";
    const std::filesystem::path theirs = work / "git";
    const auto stage_all = [](const std::filesystem::path& at) { return tarvel::stage_all_paths(at).has_value(); };
    const auto unstage_all = [](const std::filesystem::path& at) { return tarvel::reset_index(at).has_value(); };

    std::vector<double> stage_times, add_times, unstage_times, reset_times, stage_alone, unstage_alone;
    for (int round = 0; round < runs; ++round) {
        copy_repo(repo, ours);
        copy_repo(repo, theirs);
        run({"git", "-C", ours.string(), "status", "--porcelain"});  // both start with a refreshed index
        run({"git", "-C", theirs.string(), "status", "--porcelain"});
        const Timed staged = timed_operation(ours, stage_all);
        stage_times.push_back(staged.whole);
        stage_alone.push_back(staged.operation);
        add_times.push_back(timed_git(theirs, {"add", "-A"}));
        const Timed unstaged = timed_operation(ours, unstage_all);
        unstage_times.push_back(unstaged.whole);
        unstage_alone.push_back(unstaged.operation);
        reset_times.push_back(timed_git(theirs, {"reset", "-q"}));
        for (double time : {stage_times.back(), add_times.back(), unstage_times.back(), reset_times.back()})
            if (time < 0) {
                fmt::print(stderr, "stage_all_vs_git: a step failed\n");
                return 1;
            }
    }
    std::filesystem::remove_all(work);
    const double stage = median(stage_times), add = median(add_times);
    const double unstage = median(unstage_times), reset = median(reset_times);
    fmt::print("runs: {}\n", runs);
    fmt::print("git add -A median: {:.1f} ms; git reset median: {:.1f} ms\n", add, reset);
    fmt::print("stage all median: {:.1f} ms, {:.3f}x git add -A; with the reload: {:.1f} ms\n", median(stage_alone),
               median(stage_alone) / add, stage);
    fmt::print("unstage all median: {:.1f} ms, {:.3f}x git reset; with the reload: {:.1f} ms\n", median(unstage_alone),
               median(unstage_alone) / reset, unstage);
    fmt::print("stage all/git add -A ratio: {:.3f}\n", stage / add);
    fmt::print("unstage all/git reset ratio: {:.3f}\n", unstage / reset);
    return 0;
}
