#include "git/repository_access.hpp"

#include "git/utf8_text.hpp"

#include <fmt/format.h>

namespace tarvel {

std::expected<RepositoryHandle, ErrorChain> open_repository(const std::filesystem::path& path) {
    ensure_libgit2();
    const auto failure = [&](int code) {
        return std::unexpected(ErrorChain::from_libgit2(code).with_context(
            fmt::format("no git repository at or above {}", utf8_lossy(path.native()))));
    };
    GitBuf found;
    if (int rc = git_repository_discover(&found.buf, path.c_str(), 1, nullptr); rc < 0) return failure(rc);
    git_repository* raw = nullptr;
    if (int rc = git_repository_open(&raw, found.buf.ptr); rc < 0) return failure(rc);
    return RepositoryHandle(raw);
}

std::expected<RepositoryHandle, ErrorChain> open_second_handle(git_repository* repo) {
    git_repository* raw = nullptr;
    if (int rc = git_repository_open(&raw, git_repository_path(repo)); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc));
    return RepositoryHandle(raw);
}

std::expected<IndexHandle, ErrorChain> repo_index(git_repository* repo) {
    git_index* raw = nullptr;
    if (int rc = git_repository_index(&raw, repo); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    return IndexHandle(raw);
}

std::optional<CommitHandle> head_commit(git_repository* repo) {
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, repo) < 0) return std::nullopt;
    ReferenceHandle head(head_raw);
    git_object* peeled = nullptr;
    if (git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT) < 0) return std::nullopt;
    return CommitHandle(reinterpret_cast<git_commit*>(peeled));
}

std::optional<std::filesystem::path> work_tree_root(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return std::nullopt;
    return std::filesystem::path(workdir);
}

}  // namespace tarvel
