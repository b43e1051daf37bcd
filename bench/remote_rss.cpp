// remote_rss [fetch|pull|push] [RUNS] [BRANCHES]: runs the operation RUNS times (200) against a
// local bare repository with BRANCHES branches (100), each tracked by a local branch, and prints the
// resident set size after a warm-up and after the runs. The last line is
// "rss growth over N <op>s: X MiB"; memory that a call loses for good shows here, run after run.
#include "transport/remote_ops.hpp"

#include <fmt/format.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string op = argc > 1 ? argv[1] : "fetch";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const int branches = argc > 3 ? std::max(0, std::atoi(argv[3])) : 100;
    if (op != "fetch" && op != "pull" && op != "push") {
        fmt::print(stderr, "usage: remote_rss [fetch|pull|push] [RUNS] [BRANCHES]\n");
        return 2;
    }
    char pattern[] = "/tmp/tarvel-rss-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path scratch(pattern);
    const std::string bare = (scratch / "remote.git").string();
    const std::string work = (scratch / "work").string();
    const std::string setup = fmt::format(
        "git init -q --bare -b main {0} && git init -q -b main {1} && cd {1} && "
        "git -c user.name=b -c user.email=b@b commit -q --allow-empty -m one && "
        "git remote add origin {0} && git push -q origin main && "
        "for i in $(seq 1 {2}); do git branch -q b$i && git push -q origin b$i && "
        "git branch -q -u origin/b$i b$i; done && git fetch -q origin && git branch -q -u origin/main main",
        quoted(bare), quoted(work), branches);
    if (!shell(setup)) {
        fmt::print(stderr, "setup failed in {}\n", scratch.string());
        return 1;
    }
    const auto run_once = [&]() -> bool {
        if (op == "fetch") return tarvel::fetch_remote(work, std::nullopt).has_value();
        if (op == "pull") return tarvel::pull_fast_forward(work, std::nullopt).has_value();
        return tarvel::push_current_branch(work, std::nullopt).has_value();
    };
    for (int i = 0; i < 10; ++i) {
        if (!run_once()) {
            fmt::print(stderr, "{} failed\n", op);
            return 1;
        }
    }
    const double before = resident_mib();
    for (int i = 0; i < runs; ++i) run_once();
    const double after = resident_mib();
    std::filesystem::remove_all(scratch);
    fmt::print("rss after warm-up: {:.1f} MiB\n", before);
    fmt::print("rss after {} {}s: {:.1f} MiB\n", runs, op, after);
    fmt::print("rss growth over {} {}s: {:.1f} MiB\n", runs, op, after - before);
    return 0;
}
