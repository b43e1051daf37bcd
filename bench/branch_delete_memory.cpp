// Memory held by deleting branches one after another, as the Branches screen's delete button does:
// 1,000 deletes in a repository with 120 branches that track a remote must hold the resident size
// within 5 MB. With `--library-delete` the deletes go through libgit2's own branch delete instead,
// for comparison. Exit status 1 when the bound is passed.
#include "git/branch_ops.hpp"

#include <git2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

void library_delete(const std::filesystem::path& repo_path, const std::string& name) {
    git_repository* repo = nullptr;
    if (git_repository_open(&repo, (repo_path / ".git").c_str()) != 0) return;
    git_reference* branch = nullptr;
    if (git_branch_lookup(&branch, repo, name.c_str(), GIT_BRANCH_LOCAL) == 0) {
        git_branch_delete(branch);
        git_reference_free(branch);
    }
    git_repository_free(repo);
}

}  // namespace

int main(int argc, char** argv) {
    const bool through_library = argc > 1 && std::strcmp(argv[1], "--library-delete") == 0;
    constexpr int tracked = 120;
    constexpr int deletes = 1000;
    char pattern[] = "/tmp/tarvel-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string at = "cd '" + dir.string() + "' && ";
    if (!run(at + "git init -q -b main . && git -c user.name=b -c user.email=b@b commit -q --allow-empty -m base")) {
        std::fprintf(stderr, "could not make the repository\n");
        return 2;
    }
    {
        std::ofstream config(dir / ".git/config", std::ios::app);
        config << "[remote \"origin\"]\n\turl = /nowhere\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n";
        for (int i = 0; i < tracked; ++i)
            config << "[branch \"tracked" << i << "\"]\n\tremote = origin\n\tmerge = refs/heads/tracked" << i << "\n";
    }
    {
        std::ofstream updates(dir / "updates");
        for (int i = 0; i < tracked; ++i) updates << "create refs/heads/tracked" << i << " HEAD\n";
        for (int i = 0; i < deletes; ++i) updates << "create refs/heads/gone" << i << " HEAD\n";
    }
    if (!run(at + "git update-ref --stdin < updates")) return 2;

    git_libgit2_init();
    long start = 0;
    long after_first = 0;
    for (int i = 0; i < deletes; ++i) {
        const std::string name = "gone" + std::to_string(i);
        if (through_library) {
            library_delete(dir, name);
        } else if (auto deleted = tarvel::delete_branch(dir, name); !deleted) {
            std::fprintf(stderr, "delete %s failed: %s\n", name.c_str(), deleted.error().chain_text().c_str());
            return 2;
        }
        // The first deletes load what every later one reuses (configuration, allocator arenas).
        if (i == 9) start = resident_kib();
        if (i == 109) after_first = resident_kib();
    }
    const long end = resident_kib();
    std::filesystem::remove_all(dir);
    const long growth = end - start;
    std::printf("%s: resident %ld KiB after 10 deletes, %ld KiB after 110, %ld KiB after %d (growth %ld KiB)\n",
                through_library ? "git_branch_delete" : "delete_branch", start, after_first, end, deletes, growth);
    return growth <= 5 * 1024 ? 0 : 1;
}
