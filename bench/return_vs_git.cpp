// return_vs_git REPO [RUNS]: what coming back to the window costs when nothing changed, against
// `git status` on the same repository in the same run, alternating the two. For each return it
// times the UI thread's part (the focus event: the input waits that long) and the whole check
// until its result is in place (on its own thread), and counts the full loads the returns made.
// For comparison it also times one whole snapshot load, which a return used to run on the UI
// thread. The last line is "return/git status ratio: R".
#include "app/app_state.hpp"
#include "git/commit_graph_cache.hpp"
#include "git/snapshot_loader.hpp"
#include "timing.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::median;
using bench::milliseconds_since;

// Milliseconds for `git -C repo words...`, its output thrown away; negative when it failed.
double timed_git(const std::string& repo, std::vector<std::string> words) {
    std::vector<std::string> all{"git", "--no-pager", "-C", repo};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = milliseconds_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fmt::print(stderr, "usage: return_vs_git REPO [RUNS]\n");
        return 2;
    }
    const std::string repo = argv[1];
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 15;
    unsetenv("LD_PRELOAD");
    const std::vector<std::string> status{"status"};
    const std::vector<std::string> status_all{"status", "--porcelain=v2", "-uall"};
    // git refreshes the index's stat data once; after that it leaves the index as it is.
    if (timed_git(repo, status) < 0) {
        fmt::print(stderr, "return_vs_git: git status failed in {}\n", repo);
        return 1;
    }

    setenv("TARVEL_REPO", repo.c_str(), 1);
    const auto start_load = Clock::now();
    tarvel::AppState app = tarvel::default_app_state();
    const double start_ms = milliseconds_since(start_load);
    if (!tarvel::repository_root(app.workspace)) {
        fmt::print(stderr, "return_vs_git: no repository at {}\n", repo);
        return 1;
    }
    tarvel::wait_for_commit_graph_cache();

    std::vector<double> blocked, whole, git_status, git_status_all, loads_whole;
    for (int run = 0; run < runs; ++run) {
        const auto returned = Clock::now();
        tarvel::reload_on_return(app);
        blocked.push_back(milliseconds_since(returned));
        while (tarvel::reload_pending(app)) {
            // As the window polls at every frame.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            tarvel::poll_reload(app);
        }
        whole.push_back(milliseconds_since(returned));
        git_status.push_back(timed_git(repo, status));
        git_status_all.push_back(timed_git(repo, status_all));
        if (run % 3 == 0) {
            const auto load_start = Clock::now();
            (void)tarvel::load_repository_snapshot(repo);
            loads_whole.push_back(milliseconds_since(load_start));
        }
    }

    const auto& s = app.snapshot;
    fmt::print("repository: {} staged, {} unstaged, {} untracked, {} commits, {} branches\n", s.staged.size(),
               s.unstaged.size(), s.untracked.size(), s.history.size(), s.branches.size());
    fmt::print("runs: {}\n", runs);
    fmt::print("start-up load with its signature: {:.2f} ms\n", start_ms);
    fmt::print("returns: {} checks, {} full loads\n", app.reload_counts.checks, app.reload_counts.loads);
    const double git_median = median(git_status);
    fmt::print("git status median: {:.2f} ms\n", git_median);
    fmt::print("git status --porcelain=v2 -uall median: {:.2f} ms\n", median(git_status_all));
    fmt::print("return, UI thread blocked: median {:.3f} ms, longest {:.3f} ms\n", median(blocked),
               *std::max_element(blocked.begin(), blocked.end()));
    fmt::print("return, until its result is in place: median {:.2f} ms, {:.3f}x git status\n", median(whole),
               median(whole) / git_median);
    fmt::print(
        "whole snapshot load (what a return ran on the UI thread before): median {:.2f} ms, {:.3f}x git status\n",
        median(loads_whole), median(loads_whole) / git_median);
    fmt::print("return/git status ratio: {:.3f}\n", median(whole) / git_median);
    return app.reload_counts.loads == 0 ? 0 : 1;
}
