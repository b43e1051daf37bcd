#include "git/repository_access.hpp"

#include "git/commit_graph_compat.hpp"
#include "git/index_format.hpp"
#include "git/readable_index.hpp"
#include "git/repository_refusal.hpp"
#include "git/text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tarvel {

namespace {

constexpr std::string_view missing_context = "no git repository at or above";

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

// The work tree of a git directory named ".git", the usual layout; empty otherwise.
std::filesystem::path discovered_work_tree(const std::filesystem::path& git_dir) {
    std::filesystem::path dir = git_dir;
    if (!dir.has_filename()) dir = dir.parent_path();
    return dir.filename() == ".git" ? dir.parent_path() : std::filesystem::path();
}

}  // namespace

std::expected<RepositoryHandle, ErrorChain> open_repository(const std::filesystem::path& path) {
    ensure_libgit2();
    const auto failure = [&](int code) {
        return std::unexpected(ErrorChain::from_libgit2(code).with_context(
            fmt::format("{} {}", missing_context, utf8_lossy(path.native()))));
    };
    GitBuf found;
    if (int rc = git_repository_discover(&found.buf, path.c_str(), 1, nullptr); rc < 0) {
        auto missing = failure(rc);
        if (auto refused = refused_before_discovery(path)) return std::unexpected(std::move(*refused));
        return missing;
    }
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
        auto opened = failure(rc);  // before other reads replace the library's last error
        if (auto refused = unreadable_format(git_dir))
            return std::unexpected(ErrorChain::message(std::move(*refused)));
        if (auto refused = refused_after_discovery(git_dir, discovered_work_tree(git_dir), opened.error()))
            return std::unexpected(std::move(*refused));
        return opened;
    }
    RepositoryHandle repo(raw);
    if (auto refused = refused_head(git_repository_path(repo.get()))) return std::unexpected(std::move(*refused));
    ignore_unreadable_commit_graph(repo.get());
    // A damaged index would otherwise read as an empty one, and a layout this library cannot read
    // would fail every operation half way.
    if (auto readable = attach_readable_index(repo.get()); !readable) return std::unexpected(std::move(readable.error()));
    return repo;
}

std::optional<ErrorChain> refused_repository(const std::filesystem::path& path) {
    auto repo = open_repository(path);
    if (repo || is_missing_repository(repo.error())) return std::nullopt;
    return std::move(repo.error());
}

ErrorChain one_line_refusal(ErrorChain refused) {
    // git's lines for a refusal in its own words (a damaged index: "index file corrupt" after its
    // reason) read as one; a library cause stays under its line.
    if (std::holds_alternative<ProgramMessage>(refused.cause())) return ErrorChain::message(refused.chain_text());
    return refused;
}

std::optional<std::string> unreadable_repository(const std::filesystem::path& path) {
    return refused_repository(path).transform(
        [](ErrorChain refused) { return one_line_refusal(std::move(refused)).outermost_text(); });
}

bool is_missing_repository(const ErrorChain& failure) {
    return std::holds_alternative<LibraryError>(failure.cause()) && failure.contexts().size() == 1 &&
           failure.contexts().front().starts_with(missing_context);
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
