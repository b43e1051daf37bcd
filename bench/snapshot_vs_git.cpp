// snapshot_vs_git REPO [RUNS] [--without-read-ahead] [--whole-work-tree]: times snapshot loads
// against the git CLI reading the same facts (status, both diffs, 400 commits in topological
// order, refs, stashes, remotes), alternating the two, and prints the medians, the ratios and the
// peak memory of a process that only loads. Loads use a private commit-graph cache folder: a first
// load finds it empty (and the cache is written after it, untimed); a cached load finds the cache
// written. --without-read-ahead adds first loads that read no commits ahead on other threads,
// --whole-work-tree cached loads that compare the work tree in one pass, both alternating with
// the rest. The last line is "snapshot/git ratio: R" for cached loads.
#include "git/commit_graph_cache.hpp"
#include "git/snapshot_loader.hpp"
#include "timing.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::median;
using bench::milliseconds_since;

const std::vector<std::vector<std::string>> git_commands{
    {"status", "--porcelain=v2", "-uall"},
    {"diff", "-U3"},
    {"diff", "--cached", "-U3"},
    {"log", "--topo-order", "-n", "400", "--branches", "--remotes", "HEAD"},
    {"for-each-ref"},
    {"stash", "list"},
    {"remote", "-v"},
};

struct ChildRun {
    bool ok = false;
    long peak_kib = 0;  // the child's largest resident set
};

// Runs `words` with its output thrown away.
ChildRun run_child(std::vector<std::string> words, bool search_path) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = search_path ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                                    : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
}

ChildRun run_git(const std::string& repo, const std::vector<std::string>& args) {
    std::vector<std::string> words{"git", "--no-pager", "-C", repo};
    words.insert(words.end(), args.begin(), args.end());
    return run_child(std::move(words), true);
}

// One round of every git command; the largest peak of them.
ChildRun git_round(const std::string& repo) {
    ChildRun round{true, 0};
    for (const auto& command : git_commands) {
        const ChildRun run = run_git(repo, command);
        round.ok = round.ok && run.ok;
        round.peak_kib = std::max(round.peak_kib, run.peak_kib);
    }
    return round;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

double timed_load(const std::string& repo, const tarvel::SnapshotThreads& threads = {}) {
    const auto start = Clock::now();
    const auto loaded = tarvel::load_repository_snapshot(repo, threads);
    const double elapsed = milliseconds_since(start);
    if (!loaded) std::exit(1);
    return elapsed;
}

void empty_cache(const std::filesystem::path& cache) {
    std::filesystem::remove_all(cache);
    std::filesystem::create_directory(cache);
}

// The child that only loads: once, then waits for the cache write it may have started.
int load_only(const std::string& repo, const tarvel::SnapshotThreads& threads) {
    if (!tarvel::load_repository_snapshot(repo, threads)) return 1;
    tarvel::wait_for_commit_graph_cache();
    return 0;
}

void print_ratio(std::string_view what, const std::vector<double>& times, double git_median) {
    if (times.empty()) return;
    fmt::print("{} median: {:.2f} ms, {:.3f}x git\n", what, median(times), median(times) / git_median);
}

void print_peak(std::string_view what, const ChildRun& child, long git_peak) {
    fmt::print("{} peak memory: {:.1f} MiB, {:.2f}x git\n", what, mib(child.peak_kib),
               static_cast<double>(child.peak_kib) / static_cast<double>(git_peak));
}

}  // namespace

int main(int argc, char** argv) {
    tarvel::SnapshotThreads without_read_ahead;
    without_read_ahead.read_commits_ahead = false;
    tarvel::SnapshotThreads whole_work_tree;
    whole_work_tree.work_tree_split = {};
    if (argc >= 3 && std::string_view(argv[1]) == "--load-only")
        return load_only(argv[2], argc == 4 ? without_read_ahead : tarvel::SnapshotThreads{});
    // An allocator preloaded to be measured (LD_PRELOAD=libmimalloc.so.2) is for this process
    // alone; git runs as it is installed.
    unsetenv("LD_PRELOAD");
    std::vector<std::string_view> words(argv + 1, argv + argc);
    const auto take_flag = [&](std::string_view flag) {
        const auto found = std::find(words.begin(), words.end(), flag);
        if (found == words.end()) return false;
        words.erase(found);
        return true;
    };
    const bool compare_read_ahead = take_flag("--without-read-ahead");
    const bool compare_split = take_flag("--whole-work-tree");
    if (words.empty() || words.size() > 2) {
        fmt::print(stderr, "usage: snapshot_vs_git REPO [RUNS] [--without-read-ahead] [--whole-work-tree]\n");
        return 2;
    }
    const std::string repo(words[0]);
    const int runs = words.size() == 2 ? std::max(1, std::atoi(std::string(words[1]).c_str())) : 10;
    std::string cache_pattern = (std::filesystem::temp_directory_path() / "snapshot-bench-XXXXXX").string();
    if (!mkdtemp(cache_pattern.data())) return 1;
    const std::filesystem::path cache(cache_pattern);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);

    // Peak memory first, while this process is small: a spawned child's peak starts from its
    // parent's resident set at the spawn.
    if (!git_round(repo).ok) {
        fmt::print(stderr, "snapshot_vs_git: a git command failed\n");
        return 1;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const ChildRun first_child = run_child({self, "--load-only", repo}, false);
    const ChildRun cached_child = run_child({self, "--load-only", repo}, false);
    ChildRun without_read_ahead_child;
    if (compare_read_ahead) {
        empty_cache(cache);
        without_read_ahead_child = run_child({self, "--load-only", repo, "--without-read-ahead"}, false);
    }
    const long git_peak = git_round(repo).peak_kib;

    // One untimed round of each, so both start with warm caches (and git has refreshed the index).
    const auto first = tarvel::load_repository_snapshot(repo);
    if (!first) {
        fmt::print(stderr, "snapshot_vs_git: no repository at {}\n", repo);
        return 1;
    }
    tarvel::wait_for_commit_graph_cache();
    const auto& s = first->snapshot;
    fmt::print("repository: {} staged, {} unstaged, {} untracked, {} commits, {} branches, {} tags, {} stashes\n",
               s.staged.size(), s.unstaged.size(), s.untracked.size(), s.history.size(), s.branches.size(),
               s.tags.size(), s.stashes.size());

    std::vector<double> first_times;
    std::vector<double> cached_times;
    std::vector<double> git_times;
    std::vector<double> without_read_ahead_times;
    std::vector<double> whole_work_tree_times;
    for (int run = 0; run < runs; ++run) {
        if (compare_read_ahead) {
            empty_cache(cache);
            without_read_ahead_times.push_back(timed_load(repo, without_read_ahead));
            tarvel::wait_for_commit_graph_cache();
        }
        empty_cache(cache);
        first_times.push_back(timed_load(repo));
        tarvel::wait_for_commit_graph_cache();
        cached_times.push_back(timed_load(repo));
        if (compare_split) whole_work_tree_times.push_back(timed_load(repo, whole_work_tree));
        const auto start = Clock::now();
        git_round(repo);
        git_times.push_back(milliseconds_since(start));
    }
    std::filesystem::remove_all(cache);

    const double git_median = median(git_times);
    const double first_median = median(first_times);
    const double cached_median = median(cached_times);
    fmt::print("runs: {}\n", runs);
    fmt::print("git median: {:.2f} ms\n", git_median);
    fmt::print("first load median: {:.2f} ms, {:.3f}x git (empty commit-graph cache)\n", first_median,
               first_median / git_median);
    print_ratio("first load without reading commits ahead", without_read_ahead_times, git_median);
    fmt::print("cached load median: {:.2f} ms, {:.3f}x git\n", cached_median, cached_median / git_median);
    print_ratio("cached load with the work tree compared whole", whole_work_tree_times, git_median);
    fmt::print("git peak memory: {:.1f} MiB (largest command)\n", mib(git_peak));
    fmt::print("first load peak memory: {:.1f} MiB, {:.2f}x git (with the cache write after it)\n",
               mib(first_child.peak_kib), static_cast<double>(first_child.peak_kib) / static_cast<double>(git_peak));
    if (compare_read_ahead) print_peak("first load without reading commits ahead", without_read_ahead_child, git_peak);
    print_peak("cached load", cached_child, git_peak);
    fmt::print("first load/git ratio: {:.3f}\n", first_median / git_median);
    fmt::print("snapshot/git ratio: {:.3f}\n", cached_median / git_median);
    return first_child.ok && cached_child.ok && (!compare_read_ahead || without_read_ahead_child.ok) ? 0 : 1;
}
