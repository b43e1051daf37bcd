#include "app/core/repository_access.hpp"

#include <fmt/format.h>

namespace tarvel {

namespace {

// The path for a message, with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid) { out.append(bytes, i, length); i += length; }
        else { out += "\xEF\xBF\xBD"; ++i; }
    }
    return out;
}

}  // namespace

std::expected<RepositoryHandle, ErrorChain> open_repository(const std::filesystem::path& path) {
    ensure_libgit2();
    const auto failure = [&](int code) {
        return std::unexpected(ErrorChain::from_libgit2(code).with_context(
            fmt::format("no git repository at or above {}", display_path(path.native()))));
    };
    GitBuf found;
    if (int rc = git_repository_discover(&found.buf, path.c_str(), 1, nullptr); rc < 0) return failure(rc);
    git_repository* raw = nullptr;
    if (int rc = git_repository_open(&raw, found.buf.ptr); rc < 0) return failure(rc);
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
