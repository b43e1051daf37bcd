#include "git/stash_ops.hpp"

#include "git/git_handles.hpp"
#include "git/index_transaction.hpp"
#include "git/local_ops.hpp"
#include "git/repo_snapshot.hpp"
#include "git/repository_access.hpp"
#include "git/sparse_entries.hpp"

#include "git/utf8_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include <cstddef>

namespace tarvel {

namespace {

// Paths with conflict entries in the index the apply wrote.
std::vector<std::string> conflicted_paths(git_index* index) {
    std::vector<std::string> paths;
    if (git_index_read(index, 1) < 0 || !git_index_has_conflicts(index)) return paths;
    git_index_conflict_iterator* raw = nullptr;
    if (git_index_conflict_iterator_new(&raw, index) < 0) return paths;
    const GitHandle<git_index_conflict_iterator, git_index_conflict_iterator_free> conflicts(raw);
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    while (git_index_conflict_next(&ancestor, &ours, &theirs, conflicts.get()) == 0) {
        const git_index_entry* any = ours ? ours : theirs ? theirs : ancestor;
        if (any && any->path) paths.push_back(utf8_lossy(any->path));
    }
    return paths;
}

// The library's stash resets and reapplies whole trees and would bring back files a sparse checkout
// keeps out of the work tree, so it is refused there.
std::expected<void, ErrorChain> check_not_sparse(git_index* index, const std::string& context) {
    if (skip_worktree_entries(index).empty()) return {};
    return std::unexpected(ErrorChain::message("not possible in a sparse checkout").with_context(context));
}

}  // namespace

static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t), "stash numbers are passed to libgit2 as size_t");

std::expected<std::string, ErrorChain> save_stash(const std::filesystem::path& repo_path, std::string_view message) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    git_signature* signature_raw = nullptr;
    if (int rc = git_signature_default(&signature_raw, repo->get()); rc < 0)
        return std::unexpected(
            ErrorChain::from_libgit2(rc).with_context("no identity \u2014 set user.name and user.email"));
    SignatureHandle signature(signature_raw);
    // Taken before the stash is made: a held lock must not leave a stash and a work tree half reset.
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) return std::unexpected(std::move(transaction.error()).with_context("git stash push"));
    if (auto dense = check_not_sparse(transaction->index(), "git stash push"); !dense)
        return std::unexpected(std::move(dense.error()));
    const std::string text = trim_unicode_space(message).empty() ? std::string("WIP") : std::string(message);
    git_oid stash_id{};
    if (int rc = git_stash_save(&stash_id, repo->get(), signature.get(), text.c_str(), GIT_STASH_DEFAULT); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc).with_context("git stash push"));
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &stash_id);
    if (auto written = transaction->commit(); !written)
        return std::unexpected(
            std::move(written.error())
                .with_context(fmt::format("stash {} was saved, but the index could not be reset", short_id(hex))));
    return short_id(hex);
}

std::expected<void, ErrorChain> apply_stash(const std::filesystem::path& repo_path, std::uint64_t index) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    const std::string context = fmt::format("git stash apply stash@{{{}}}", index);
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) return std::unexpected(std::move(transaction.error()).with_context(context));
    if (auto dense = check_not_sparse(transaction->index(), context); !dense)
        return std::unexpected(std::move(dense.error()));
    if (int rc = git_stash_apply(repo->get(), static_cast<std::size_t>(index), nullptr); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc).with_context(context));
    const std::vector<std::string> conflicts = conflicted_paths(transaction->index());
    if (auto written = transaction->commit(); !written)
        return std::unexpected(std::move(written.error()).with_context(context));
    // libgit2 writes a content conflict into the index and the work tree and still reports success;
    // the user has to hear that the stash did not apply cleanly.
    if (!conflicts.empty())
        return std::unexpected(
            ErrorChain::message(fmt::format("applied with conflicts in {}", fmt::join(conflicts, ", ")))
                .with_context(context));
    return {};
}

}  // namespace tarvel
