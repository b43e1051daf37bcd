// many_refs_fetch --once REPO: one fetch of REPO's origin through fetch_remote, timed (for a profiler).
// many_refs_fetch [RUNS [REFS_PER_KIND]]: a remote with REFS_PER_KIND branches, as many annotated and
// as many lightweight tags (10,000 of each by default: 30,001 listed refs), and clones of it. Times
// an incremental fetch (one new commit on main) into one clone through the program's fetch_remote
// and into the other through `git fetch`, alternating, then the first fetch into an empty
// repository both ways, and prints the medians and "incremental fetch/git ratio: R" and
// "first fetch/git ratio: R".
#include "git/shell_quote.hpp"
#include "timing.hpp"
#include "transport/remote_ops.hpp"

#include <fmt/format.h>

#include <stdlib.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::milliseconds_since;
using tarvel::single_quoted;

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One chain of commits on main, each with a branch, an annotated and a lightweight tag.
bool make_remote(const std::filesystem::path& remote, int count) {
    if (!shell(fmt::format("git init -q --bare -b main {}", single_quoted(remote.string())))) return false;
    const std::string command = fmt::format("git -C {} fast-import --quiet", single_quoted(remote.string()));
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return false;
    const long base = 1'600'000'000;
    for (int i = 1; i <= count; ++i) {
        const std::string content = fmt::format("change {}\n", i);
        fmt::print(pipe,
                   "commit refs/heads/main\nmark :{0}\ncommitter Bench <bench@example.com> {1} +0000\ndata 9\ncommit {2:02}\n"
                   "M 100644 inline f{3}.txt\ndata {4}\n{5}\n",
                   i, base + i * 60, i % 100, i % 50, content.size(), content);
        if (i < count) fmt::print(pipe, "reset refs/heads/branch-{0:05}\nfrom :{0}\n\n", i);
        fmt::print(pipe, "reset refs/tags/light-{0:05}\nfrom :{0}\n\n", i);
        fmt::print(pipe, "tag ann-{0:05}\nfrom :{0}\ntagger Bench <bench@example.com> {1} +0000\ndata 4\nann\n\n", i,
                   base + i * 60);
    }
    return pclose(pipe) == 0 && shell(fmt::format("git -C {} repack -adq", single_quoted(remote.string())));
}

bool new_commit_on_main(const std::filesystem::path& remote, int round) {
    const std::string dir = single_quoted(remote.string());
    return shell(fmt::format("cd {0} && c=$(echo round {1} | git commit-tree main^{{tree}} -p main) && "
                             "git update-ref refs/heads/main $c",
                             dir, round));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--once") {
        const auto start = Clock::now();
        const auto fetched = tarvel::fetch_remote(argv[2], std::nullopt);
        fmt::print("fetch: {:.2f} ms{}\n", milliseconds_since(start), fetched ? "" : " " + fetched.error().chain_text());
        return fetched ? 0 : 1;
    }
    if (argc > 3) {
        fmt::print(stderr, "usage: many_refs_fetch [RUNS [REFS_PER_KIND]]\n");
        return 2;
    }
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
    const int count = argc >= 3 ? std::max(2, std::atoi(argv[2])) : 10'000;
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.com", 1);
    char pattern[] = "/tmp/tarvel-many-refs-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path scratch(pattern);
    const auto remote = scratch / "remote.git";
    const auto ours_clone = scratch / "ours";
    const auto git_clone = scratch / "git";
    auto fail = [&](const char* what) {
        fmt::print(stderr, "many_refs_fetch: {}\n", what);
        std::filesystem::remove_all(scratch);
        return 1;
    };
    if (!make_remote(remote, count)) return fail("could not build the remote");
    if (!shell(fmt::format("git clone -q --no-local {} {}", single_quoted(remote.string()),
                           single_quoted(ours_clone.string()))) ||
        !shell(fmt::format("cp -a {} {}", single_quoted(ours_clone.string()), single_quoted(git_clone.string()))))
        return fail("could not clone the remote");
    fmt::print("refs listed: {}\n", 3 * count + 1);

    std::vector<double> ours, git;
    for (int run = 0; run < runs; ++run) {
        if (!new_commit_on_main(remote, run)) return fail("could not add a commit");
        const bool ours_first = run % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == ours_first) {
                const auto start = Clock::now();
                const auto fetched = tarvel::fetch_remote(ours_clone, std::nullopt);
                ours.push_back(milliseconds_since(start));
                if (!fetched) {
                    fmt::print(stderr, "many_refs_fetch: {}\n", fetched.error().chain_text());
                    return fail("the program's fetch failed");
                }
            } else {
                const auto start = Clock::now();
                if (!shell(fmt::format("git -C {} fetch -q origin", single_quoted(git_clone.string()))))
                    return fail("git fetch failed");
                git.push_back(milliseconds_since(start));
            }
        }
        if (!shell(fmt::format("test \"$(git -C {} rev-parse origin/main)\" = \"$(git -C {} rev-parse origin/main)\"",
                               single_quoted(ours_clone.string()), single_quoted(git_clone.string()))))
            return fail("the two clones disagree on origin/main");
    }
    fmt::print("runs: {}\n", runs);
    fmt::print("incremental fetch median: {:.2f} ms\n", median(ours));
    fmt::print("incremental git median: {:.2f} ms\n", median(git));

    std::vector<double> ours_first, git_first;
    const auto target = scratch / "first";
    const int first_runs = std::max(1, std::min(runs, 3));
    for (int run = 0; run < first_runs; ++run) {
        for (int side = 0; side < 2; ++side) {
            std::filesystem::remove_all(target);
            if (!shell(fmt::format("git init -q {0} && git -C {0} remote add origin {1}", single_quoted(target.string()),
                                   single_quoted(remote.string()))))
                return fail("could not make the first fetch's target");
            const auto start = Clock::now();
            if (side == 0) {
                const auto fetched = tarvel::fetch_remote(target, std::nullopt);
                ours_first.push_back(milliseconds_since(start));
                if (!fetched) {
                    fmt::print(stderr, "many_refs_fetch: {}\n", fetched.error().chain_text());
                    return fail("the program's first fetch failed");
                }
            } else {
                if (!shell(fmt::format("git -C {} fetch -q origin", single_quoted(target.string()))))
                    return fail("git's first fetch failed");
                git_first.push_back(milliseconds_since(start));
            }
        }
    }
    std::filesystem::remove_all(scratch);
    fmt::print("first fetch median: {:.2f} ms\n", median(ours_first));
    fmt::print("first git median: {:.2f} ms\n", median(git_first));
    fmt::print("incremental fetch/git ratio: {:.3f}\n", median(ours) / median(git));
    fmt::print("first fetch/git ratio: {:.3f}\n", median(ours_first) / median(git_first));
    return 0;
}
