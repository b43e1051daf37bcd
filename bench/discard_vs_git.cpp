// discard_vs_git [MB] [RUNS]: discarding the change of one large file (200 MB by default) as the
// window does (bound to the diff shown) against `git checkout -- FILE` on a copy of the same
// repository in the same run, alternating the two; each runs in a process of its own, so its
// peak resident memory is its own. The last lines are "discard/git checkout ratio: R" and
// "discard peak/file size: R".
#include "git/hunk_identity.hpp"
#include "git/hunk_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "git/work_tree_content.hpp"
#include "timing.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::median;
using bench::milliseconds_since;

struct ChildRun {
    bool ok = false;
    double ms = 0;
    long peak_kib = 0;
};

ChildRun run_child(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, milliseconds_since(start), usage.ru_maxrss};
}

bool sh(const std::string& command) { return run_child({"sh", "-c", command}).ok; }

// The child: what the window knew (the shown diff, and for a file shown without its text its
// content id) is taken first; the discard alone is timed, into the file `timing`. Its peak memory
// is the larger of the load's and the discard's.
int discard_only(const std::string& repo, const std::string& path, const std::string& timing) {
    const auto loaded = tarvel::load_repository_snapshot(repo);
    if (!loaded) return 1;
    const auto shown = loaded->diff_map.find(tarvel::DiffKey{path, false});
    if (shown == loaded->diff_map.end()) return 1;
    tarvel::ShownFile file{tarvel::file_identity(shown->second), std::nullopt};
    if (shown->second.unread_stamp) {
        auto id = tarvel::work_tree_content_id(repo, path);
        if (!id) return 1;
        file.content = *id;
    }
    const auto start = Clock::now();
    const bool done = tarvel::discard_path(repo, path, file).has_value();
    std::ofstream(timing) << milliseconds_since(start);
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--discard") return discard_only(argv[2], argv[3], argv[4]);
    const long megabytes = argc >= 2 ? std::max(1L, std::atol(argv[1])) : 200;
    const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string pattern = (std::filesystem::temp_directory_path() / "discard-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path work(pattern);
    const std::filesystem::path origin = work / "origin";
    // A text file of numbered lines, committed, then changed in many places.
    if (!sh(fmt::format("git init -q {0} && cd {0} && awk 'BEGIN {{ for (i = 0; i < {1} * 1024 * 1024 / 48; i++) "
                        "printf \"line %d of a large file, with some text after it\\n\", i }}' > big.txt && git add "
                        "big.txt && git -c user.name=B -c user.email=b@example.com commit -qm big && sed -i "
                        "'0~1000s/line/LINE/' big.txt",
                        origin.string(), megabytes)))
        return 1;
    const auto file_kib = static_cast<long>(std::filesystem::file_size(origin / "big.txt") / 1024);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<double> ours_ms, git_ms;
    long ours_peak = 0, git_peak = 0;
    for (int run = 0; run < runs; ++run) {
        const std::filesystem::path ours = work / "ours", theirs = work / "git";
        std::filesystem::remove_all(ours);
        std::filesystem::remove_all(theirs);
        if (!sh(fmt::format("cp -a {0} {1} && cp -a {0} {2} && git -C {1} status -s >/dev/null && git -C {2} status -s "
                            ">/dev/null",
                            origin.string(), ours.string(), theirs.string())))
            return 1;
        const std::string timing = (work / "timing").string();
        const ChildRun discarded = run_child({self, "--discard", ours.string(), "big.txt", timing});
        const ChildRun checked_out = run_child({"git", "-C", theirs.string(), "checkout", "--", "big.txt"});
        if (!discarded.ok || !checked_out.ok || !sh(fmt::format("cmp -s {}/big.txt {}/big.txt", ours.string(), theirs.string()))) {
            fmt::print(stderr, "discard_vs_git: a discard failed or the two files differ\n");
            return 1;
        }
        double discard_ms = 0;
        std::ifstream(timing) >> discard_ms;
        ours_ms.push_back(discard_ms);
        git_ms.push_back(checked_out.ms);
        ours_peak = std::max(ours_peak, discarded.peak_kib);
        git_peak = std::max(git_peak, checked_out.peak_kib);
    }
    std::filesystem::remove_all(work);
    fmt::print("file: {:.1f} MiB, runs: {}\n", file_kib / 1024.0, runs);
    fmt::print("discard median: {:.1f} ms (the discard alone, after the load that shows the diff); git checkout -- median: {:.1f} ms\n",
               median(ours_ms), median(git_ms));
    fmt::print("peak memory: discard {:.1f} MiB, git checkout {:.1f} MiB\n", ours_peak / 1024.0, git_peak / 1024.0);
    fmt::print("discard/git checkout ratio: {:.3f}\n", median(ours_ms) / median(git_ms));
    fmt::print("discard peak/file size: {:.3f}\n", static_cast<double>(ours_peak) / static_cast<double>(file_kib));
    return 0;
}
