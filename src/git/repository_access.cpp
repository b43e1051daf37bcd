#include "git/repository_access.hpp"

#include "git/commit_graph_compat.hpp"
#include "git/index_format.hpp"
#include "git/readable_index.hpp"
#include "git/text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tarvel {

namespace {

// Whether `path` is `folder` or lies under it, both taken as the file system resolves them.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error) return false;
    const auto base = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    auto [base_end, _] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return base_end == base.end();
}

}  // namespace

std::expected<RepositoryHandle, ErrorChain> open_repository(const std::filesystem::path& path) {
    ensure_libgit2();
    const auto failure = [&](int code) {
        return std::unexpected(ErrorChain::from_libgit2(code).with_context(
            fmt::format("no git repository at or above {}", utf8_lossy(path.native()))));
    };
    GitBuf found;
    if (int rc = git_repository_discover(&found.buf, path.c_str(), 1, nullptr); rc < 0) return failure(rc);
    const std::filesystem::path git_dir(found.buf.ptr);
    // Opened from `path`, not from the git directory discovery found: only so does the library take
    // the work tree a `.git` file, `core.worktree` or a linked worktree names. From inside the git
    // directory there is no work tree, as for git.
    const bool inside_git_dir = within(path, git_dir);
    git_repository* raw = nullptr;
    const int rc = inside_git_dir ? git_repository_open_ext(&raw, found.buf.ptr,
                                                            GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_BARE,
                                                            nullptr)
                                  : git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr);
    if (rc < 0) {
        if (auto refused = unreadable_format(git_dir)) return std::unexpected(ErrorChain::message(std::move(*refused)));
        return failure(rc);
    }
    RepositoryHandle repo(raw);
    ignore_unreadable_commit_graph(repo.get());
    // A damaged index would otherwise read as an empty one, and a layout this library cannot read
    // would fail every operation half way.
    if (auto readable = attach_readable_index(repo.get()); !readable) return std::unexpected(std::move(readable.error()));
    return repo;
}

std::optional<std::string> unreadable_repository(const std::filesystem::path& path) {
    auto repo = open_repository(path);
    if (repo) return std::nullopt;
    if (!std::holds_alternative<ProgramMessage>(repo.error().cause())) return std::nullopt;
    // git's two lines for a damaged index ("index file corrupt" after its reason) read as one.
    return repo.error().chain_text();
}

std::expected<RepositoryHandle, ErrorChain> open_second_handle(git_repository* repo) {
    git_repository* raw = nullptr;
    if (int rc = git_repository_open_ext(&raw, git_repository_path(repo),
                                         GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_BARE, nullptr);
        rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc));
    RepositoryHandle second(raw);
    ignore_unreadable_commit_graph(second.get());
    // Opened from its git directory the library would guess the work tree; it is the first handle's.
    if (const char* workdir = git_repository_workdir(repo))
        if (int rc = git_repository_set_workdir(second.get(), workdir, 0); rc < 0)
            return std::unexpected(ErrorChain::from_libgit2(rc));
    return second;
}

std::expected<RepositoryHandle, ErrorChain> open_second_reader(git_repository* repo) {
    auto second = open_second_handle(repo);
    if (!second) return second;
    if (auto loaded = load_readable_index(second->get()); !loaded) return std::unexpected(std::move(loaded.error()));
    return second;
}

std::expected<ConfigHandle, ErrorChain> config_snapshot(git_repository* repo) {
    git_config* raw = nullptr;
    if (int rc = git_repository_config_snapshot(&raw, repo); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    return ConfigHandle(raw);
}

std::optional<CommitHandle> head_commit(git_repository* repo) {
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, repo) < 0) return std::nullopt;
    ReferenceHandle head(head_raw);
    git_object* peeled = nullptr;
    if (git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT) < 0) return std::nullopt;
    return CommitHandle(reinterpret_cast<git_commit*>(peeled));
}

std::optional<std::string> git_dir_in_work_tree(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return std::nullopt;
    const std::string root(workdir);
    const std::string git_dir(git_repository_path(repo));
    if (!git_dir.starts_with(root) || git_dir.size() <= root.size()) return std::nullopt;
    std::string inside = git_dir.substr(root.size());
    if (inside == ".git/") return std::nullopt;
    if (!inside.ends_with('/')) inside += '/';
    return inside;
}

std::expected<void, ErrorChain> refuse_git_dir_path(git_repository* repo, const std::string& path) {
    if (auto git_dir = git_dir_in_work_tree(repo); git_dir && (path + "/").starts_with(*git_dir))
        return std::unexpected(ErrorChain::message(fmt::format("{} is in the git directory", path)));
    return {};
}

std::optional<std::filesystem::path> work_tree_root(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return std::nullopt;
    return std::filesystem::path(workdir);
}

}  // namespace tarvel
