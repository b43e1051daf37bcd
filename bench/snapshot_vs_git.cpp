// snapshot_vs_git REPO [RUNS]: times one snapshot load against the git CLI reading the same facts,
// alternating the two, and prints both medians; the last line is "snapshot/git ratio: R".
#include "git/snapshot_loader.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::vector<std::string>> git_commands{
    {"status", "--porcelain=v2", "-uall"},
    {"diff", "-U3"},
    {"diff", "--cached", "-U3"},
    {"log", "--topo-order", "-n", "400", "--branches", "--remotes", "HEAD"},
    {"for-each-ref"},
    {"stash", "list"},
    {"remote", "-v"},
};

// Runs git with its output thrown away; false when it could not run or failed.
bool run_git(const std::string& repo, const std::vector<std::string>& args) {
    std::vector<std::string> words{"git", "--no-pager", "-C", repo};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fmt::print(stderr, "usage: snapshot_vs_git REPO [RUNS]\n");
        return 2;
    }
    const std::string repo = argv[1];
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 10;

    // One untimed round of each, so both start with warm caches (and git has refreshed the index).
    const auto first = tarvel::load_repository_snapshot(repo);
    if (!first) {
        fmt::print(stderr, "snapshot_vs_git: no repository at {}\n", repo);
        return 1;
    }
    for (const auto& command : git_commands) {
        if (!run_git(repo, command)) {
            fmt::print(stderr, "snapshot_vs_git: git {} failed\n", command.front());
            return 1;
        }
    }
    const auto& s = first->snapshot;
    fmt::print("repository: {} staged, {} unstaged, {} untracked, {} commits, {} branches, {} tags, {} stashes\n",
               s.staged.size(), s.unstaged.size(), s.untracked.size(), s.history.size(), s.branches.size(),
               s.tags.size(), s.stashes.size());

    std::vector<double> snapshot_times;
    std::vector<double> git_times;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        const auto loaded = tarvel::load_repository_snapshot(repo);
        snapshot_times.push_back(milliseconds_since(start));
        if (!loaded) return 1;

        start = Clock::now();
        for (const auto& command : git_commands) run_git(repo, command);
        git_times.push_back(milliseconds_since(start));
    }
    const double snapshot_median = median(snapshot_times);
    const double git_median = median(git_times);
    fmt::print("runs: {}\n", runs);
    fmt::print("snapshot median: {:.2f} ms\n", snapshot_median);
    fmt::print("git median: {:.2f} ms\n", git_median);
    fmt::print("snapshot/git ratio: {:.3f}\n", snapshot_median / git_median);
    return 0;
}
