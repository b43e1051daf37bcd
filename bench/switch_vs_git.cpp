// switch_vs_git [RUNS] [DIR]: the two tree switches against git on twin repositories in the same
// run, alternating the two.
//   pull: a branch one empty commit long fast-forwards to a commit adding 30,000 small files in 40
//         folders, their objects already fetched (`git pull --ff-only` on the twin);
//   checkout: back and forth between two versions of a 4,000-file tree that differ in about 4,100
//         paths, changed, added and removed, as between two releases a year apart (`git checkout`).
// The last two lines are "pull/git ratio: R" and "checkout/git ratio: R".
#include "git/branch_ops.hpp"
#include "git/git_handles.hpp"
#include "timing.hpp"
#include "transport/remote_ops.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::median;
using bench::milliseconds_since;
namespace fs = std::filesystem;

// Milliseconds for `git -C dir words...`, its output thrown away; negative when it failed.
double timed_git(const fs::path& dir, std::vector<std::string> words) {
    std::vector<std::string> all{"git", "-C", dir.string()};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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

void git(const fs::path& dir, std::vector<std::string> words) {
    if (timed_git(dir, std::move(words)) < 0) {
        fmt::print(stderr, "switch_vs_git: a git command failed in {}\n", dir.string());
        std::exit(1);
    }
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string lines(std::mt19937& random, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += fmt::format("line {} of a source file: {}\n", i, random());
    return text;
}

// remote.git; `twin_a` and `twin_b` are clones at the empty commit with the big one fetched.
void make_pull_fixture(const fs::path& top) {
    git(top, {"init", "-q", "--bare", "-b", "main", "remote.git"});
    git(top, {"clone", "-q", "remote.git", "other"});
    const fs::path other = top / "other";
    git(other, {"commit", "-q", "--allow-empty", "-m", "one"});
    git(other, {"push", "-q", "origin", "main"});
    for (const char* twin : {"twin_a", "twin_b"}) git(top, {"clone", "-q", "remote.git", twin});
    for (int i = 0; i < 30000; ++i) write_text(other / fmt::format("d{:02}/f{:05}.txt", i % 40, i), fmt::format("{}\n", i));
    git(other, {"add", "-A"});
    git(other, {"commit", "-q", "-m", "thirty thousand"});
    git(other, {"push", "-q", "origin", "main"});
    for (const char* twin : {"twin_a", "twin_b"}) git(top / twin, {"fetch", "-q"});
}

// Branches `old` and `new` in `checkout_a`, and a clone of it in `checkout_b`.
void make_checkout_fixture(const fs::path& top) {
    const fs::path repo = top / "checkout_a";
    git(top, {"init", "-q", "-b", "old", "checkout_a"});
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i)
        write_text(repo / fmt::format("src{:02}/part{:02}/file{:04}.c", i % 30, i % 7, i),
                   lines(random, 40 + static_cast<int>(random() % 300)));
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "old"});
    git(repo, {"checkout", "-q", "-b", "new"});
    for (int i = 0; i < 4000; ++i) {
        const fs::path file = repo / fmt::format("src{:02}/part{:02}/file{:04}.c", i % 30, i % 7, i);
        if (i % 10 == 0) fs::remove(file);                                             // 400 removed
        else if (i % 10 < 9) std::ofstream(file, std::ios::app) << lines(random, 3);  // 3,200 changed
    }
    for (int i = 0; i < 500; ++i)  // 500 added
        write_text(repo / fmt::format("new{:02}/file{:04}.c", i % 12, i), lines(random, 60));
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "new"});
    git(top, {"clone", "-q", "checkout_a", "checkout_b"});
    git(top / "checkout_b", {"branch", "-q", "old", "origin/old"});
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;
    unsetenv("LD_PRELOAD");
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    setenv("GIT_AUTHOR_NAME", "Bench", 1);
    setenv("GIT_AUTHOR_EMAIL", "bench@example.com", 1);
    setenv("GIT_COMMITTER_NAME", "Bench", 1);
    setenv("GIT_COMMITTER_EMAIL", "bench@example.com", 1);
    std::string top_name = argc >= 3 ? std::string(argv[2]) : (fs::temp_directory_path() / "switch-bench-XXXXXX").string();
    if (argc < 3 && ::mkdtemp(top_name.data()) == nullptr) return 1;
    const fs::path top(top_name);
    fs::create_directories(top);
    fmt::print("fixtures in {}\n", top.string());
    make_pull_fixture(top);
    make_checkout_fixture(top);

    std::vector<double> pull_ours, pull_git, checkout_ours, checkout_git;
    const fs::path a = top / "twin_a", b = top / "twin_b";
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        if (auto pulled = tarvel::pull_fast_forward(a, std::nullopt); !pulled) {
            fmt::print(stderr, "switch_vs_git: pull failed: {}\n", pulled.error().outermost_text());
            return 1;
        }
        pull_ours.push_back(milliseconds_since(start));
        pull_git.push_back(timed_git(b, {"pull", "-q", "--ff-only"}));
        for (const fs::path& twin : {a, b}) git(twin, {"reset", "-q", "--hard", "HEAD~1"});
    }
    const fs::path c = top / "checkout_a", d = top / "checkout_b";
    for (int run = 0; run < 2 * runs; ++run) {
        const std::string to = run % 2 == 0 ? "old" : "new";
        auto start = Clock::now();
        if (auto switched = tarvel::checkout_branch(c, to); !switched) {
            fmt::print(stderr, "switch_vs_git: checkout failed: {}\n", switched.error().outermost_text());
            return 1;
        }
        checkout_ours.push_back(milliseconds_since(start));
        checkout_git.push_back(timed_git(d, {"checkout", "-q", to}));
    }
    if (std::find(pull_git.begin(), pull_git.end(), -1.0) != pull_git.end() ||
        std::find(checkout_git.begin(), checkout_git.end(), -1.0) != checkout_git.end()) {
        fmt::print(stderr, "switch_vs_git: a timed git command failed\n");
        return 1;
    }
    fmt::print("runs: {}\n", runs);
    fmt::print("pull adding 30,000 files: tarvel median {:.0f} ms, git pull --ff-only median {:.0f} ms\n",
               median(pull_ours), median(pull_git));
    fmt::print("checkout of 4,100 changed paths: tarvel median {:.0f} ms, git checkout median {:.0f} ms\n",
               median(checkout_ours), median(checkout_git));
    fmt::print("pull/git ratio: {:.3f}\n", median(pull_ours) / median(pull_git));
    fmt::print("checkout/git ratio: {:.3f}\n", median(checkout_ours) / median(checkout_git));
    if (argc < 3) fs::remove_all(top);
    return 0;
}
