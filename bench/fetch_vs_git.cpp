// fetch_vs_git REPO [RUNS [ours|git]]: times a full fetch of REPO's branches (a path or a URL) into an empty
// repository, through the program's fetch_remote and through `git fetch`, alternating the two, and prints both
// medians; the last line is "fetch/git ratio: R". Naming one side runs that side alone.
#include "git/shell_quote.hpp"
#include "timing.hpp"
#include "transport/remote_ops.hpp"

#include <fmt/format.h>

#include <stdlib.h>
#include <algorithm>
#include <chrono>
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

// An empty repository whose origin is `source`.
bool fresh_clone_target(const std::filesystem::path& dir, const std::string& source) {
    std::filesystem::remove_all(dir);
    return shell(fmt::format("git init -q {0} && git -C {0} remote add origin {1}", single_quoted(dir.string()),
                             single_quoted(source)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || (argc == 4 && std::string(argv[3]) != "ours" && std::string(argv[3]) != "git")) {
        fmt::print(stderr, "usage: fetch_vs_git REPO [RUNS [ours|git]]\n");
        return 2;
    }
    const std::string only = argc == 4 ? argv[3] : "";
    // A URL stays as given; a path is made absolute for the target's origin.
    const std::string argument = argv[1];
    const std::string source =
        argument.find("://") != std::string::npos ? argument : std::filesystem::absolute(argument).string();
    const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5;
    char pattern[] = "/tmp/tarvel-fetch-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path scratch(pattern);
    const auto target = scratch / "target";

    std::vector<double> ours;
    std::vector<double> git;
    for (int run = 0; run < runs; ++run) {
        if (only != "git") {
            if (!fresh_clone_target(target, source)) return 1;
            auto start = Clock::now();
            const auto fetched = tarvel::fetch_remote(target, std::nullopt);
            ours.push_back(milliseconds_since(start));
            if (!fetched) {
                fmt::print(stderr, "fetch_vs_git: {}\n", fetched.error().chain_text());
                return 1;
            }
        }
        if (only != "ours") {
            if (!fresh_clone_target(target, source)) return 1;
            auto start = Clock::now();
            if (!shell(fmt::format("git -C {} fetch -q origin", single_quoted(target.string())))) return 1;
            git.push_back(milliseconds_since(start));
        }
    }
    std::filesystem::remove_all(scratch);
    if (!only.empty()) {
        fmt::print("{} median: {:.2f} ms\n", only == "ours" ? "fetch" : "git", median(only == "ours" ? ours : git));
        return 0;
    }
    fmt::print("runs: {}\n", runs);
    fmt::print("fetch median: {:.2f} ms\n", median(ours));
    fmt::print("git median: {:.2f} ms\n", median(git));
    fmt::print("fetch/git ratio: {:.3f}\n", median(ours) / median(git));
    return 0;
}
