#include "git/checked_out_branch.hpp"

#include "git/git_handles.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace tarvel {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string without_git_suffix(std::string path) {
    if (path.ends_with("/.git")) path.resize(path.size() - 5);
    return path;
}

struct WorkTree {
    std::string path;  // as git shows it
    fs::path git_dir;  // where its HEAD and operation state are
};

// Whether the work tree whose git directory is `git_dir` holds `refname`.
bool holds(const fs::path& git_dir, const std::string& refname) {
    const auto head = file_text(git_dir / "HEAD");
    if (!head) return false;
    if (head->starts_with("ref:")) {
        std::string target = head->substr(4);
        target.erase(0, target.find_first_not_of(" \t"));
        return target == refname;
    }
    // Detached: a rebase or bisect in progress comes back to the branch it started from.
    // (rebase-apply without "applying" is a rebase; with it, git am.)
    if (fs::exists(git_dir / "rebase-apply")) {
        if (!fs::exists(git_dir / "rebase-apply/applying") && file_text(git_dir / "rebase-apply/head-name") == refname)
            return true;
    } else if (file_text(git_dir / "rebase-merge/head-name") == refname) {
        return true;
    }
    if (const auto bisect = file_text(git_dir / "BISECT_START"); bisect && "refs/heads/" + *bisect == refname)
        return true;
    return false;
}

}  // namespace

std::optional<std::string> work_tree_holding_branch(git_repository* repo, const std::string& refname) {
    std::error_code error;
    const fs::path common = fs::path(git_repository_commondir(repo)).lexically_normal();
    const fs::path common_dir = common.has_filename() ? common : common.parent_path();

    bool main_bare = git_repository_is_bare(repo) != 0;
    if (git_repository_is_worktree(repo)) {
        git_repository* raw = nullptr;
        if (git_repository_open_bare(&raw, common_dir.c_str()) == 0) {
            const RepositoryHandle main(raw);
            git_config* config = nullptr;
            int bare = 0;
            if (git_repository_config_snapshot(&config, main.get()) == 0) {
                if (git_config_get_bool(&bare, config, "core.bare") == 0) main_bare = bare != 0;
                git_config_free(config);
            }
        }
    }

    std::vector<WorkTree> trees;
    if (!main_bare) {
        const fs::path real = fs::canonical(common_dir, error);
        trees.push_back({without_git_suffix((error ? common_dir : real).string()), common_dir});
    }
    for (auto it = fs::directory_iterator(common_dir / "worktrees", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const auto gitdir = file_text(it->path() / "gitdir");
        if (!gitdir) continue;
        trees.push_back({without_git_suffix(*gitdir), it->path()});
    }
    for (const WorkTree& tree : trees)
        if (holds(tree.git_dir, refname)) return tree.path;
    return std::nullopt;
}

}  // namespace tarvel
