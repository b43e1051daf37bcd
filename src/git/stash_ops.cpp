#include "git/stash_ops.hpp"

#include "git/git_handles.hpp"
#include "git/index_transaction.hpp"
#include "git/local_ops.hpp"
#include "git/repo_snapshot.hpp"
#include "git/repository_access.hpp"
#include "git/sparse_entries.hpp"
#include "git/tree_switch.hpp"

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

std::string oid_hex(const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
}

std::unexpected<ErrorChain> stash_failure(std::string text, int code) {
    return std::unexpected(ErrorChain(LibraryError{std::move(text), GIT_ERROR_STASH, code}));
}

// The tree of the tracked files as they are in the work tree, built on the index (which is left so).
std::expected<git_oid, ErrorChain> work_tree_tree(git_repository* repo, git_index* index) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
    git_diff* raw = nullptr;
    if (int rc = git_diff_index_to_workdir(&raw, repo, index, &options); rc < 0) return library_failure(rc);
    const DiffHandle diff(raw);
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (delta->old_file.mode == GIT_FILEMODE_COMMIT) continue;
        const int rc = delta->status == GIT_DELTA_DELETED ? git_index_remove_bypath(index, delta->old_file.path)
                                                          : git_index_add_bypath(index, delta->new_file.path);
        if (rc < 0) return library_failure(rc);
    }
    git_oid tree{};
    if (int rc = git_index_write_tree(&tree, index); rc < 0) return library_failure(rc);
    return tree;
}

std::expected<git_oid, ErrorChain> create_commit(git_repository* repo, const git_signature* signature,
                                                 const std::string& message, const git_oid& tree_id,
                                                 std::vector<const git_commit*> parents) {
    git_tree* raw = nullptr;
    if (int rc = git_tree_lookup(&raw, repo, &tree_id); rc < 0) return library_failure(rc);
    const TreeHandle tree(raw);
    git_oid id{};
    if (int rc = git_commit_create(&id, repo, nullptr, signature, signature, nullptr, message.c_str(), tree.get(),
                                   parents.size(), parents.data());
        rc < 0)
        return library_failure(rc);
    return id;
}

// Makes the stash as git does (an index commit on HEAD and a work-tree commit on both, recorded in
// refs/stash), then puts index and work tree back to HEAD. The files are written by the tree switch,
// each one whole, so a crash while they are put back leaves the stash and whole files.
std::expected<git_oid, ErrorChain> stash_and_reset(git_repository* repo, IndexTransaction& transaction,
                                                   const git_signature* signature, const std::string& message) {
    auto head = head_commit(repo);
    if (!head) return stash_failure("cannot stash changes - you do not have the initial commit yet", GIT_EUNBORNBRANCH);
    git_tree* head_tree_raw = nullptr;
    if (int rc = git_commit_tree(&head_tree_raw, head->get()); rc < 0) return library_failure(rc);
    const TreeHandle head_tree(head_tree_raw);
    git_index* index = transaction.index();

    git_oid index_tree{};
    if (int rc = git_index_write_tree(&index_tree, index); rc < 0) return library_failure(rc);
    auto work_tree = work_tree_tree(repo, index);
    if (!work_tree) return std::unexpected(std::move(work_tree.error()));
    if (git_oid_equal(&index_tree, git_tree_id(head_tree.get())) && git_oid_equal(&index_tree, &*work_tree))
        return stash_failure("cannot stash changes - there is nothing to stash.", GIT_ENOTFOUND);

    git_tree* saved_raw = nullptr;
    if (int rc = git_tree_lookup(&saved_raw, repo, &*work_tree); rc < 0) return library_failure(rc);
    const TreeHandle saved(saved_raw);
    // Asked before the stash is recorded, so a refusal leaves no stash behind.
    if (auto inside = check_work_tree_switch(repo, saved.get(), head_tree.get()); !inside)
        return std::unexpected(std::move(inside.error()));

    std::string branch = "(no branch)";
    if (git_reference* raw = nullptr; git_repository_head(&raw, repo) == 0) {
        const ReferenceHandle reference(raw);
        if (git_reference_is_branch(reference.get())) branch = git_reference_shorthand(reference.get());
    }
    const char* summary = git_commit_summary(head->get());
    const std::string on_head =
        fmt::format("{}: {} {}", branch, short_id(oid_hex(*git_commit_id(head->get()))), summary ? summary : "");
    auto index_commit =
        create_commit(repo, signature, fmt::format("index on {}\n", on_head), index_tree, {head->get()});
    if (!index_commit) return std::unexpected(std::move(index_commit.error()));
    git_commit* index_raw = nullptr;
    if (int rc = git_commit_lookup(&index_raw, repo, &*index_commit); rc < 0) return library_failure(rc);
    const CommitHandle index_parent(index_raw);
    const std::string stash_message = fmt::format("On {}: {}\n", branch, message);
    auto stash = create_commit(repo, signature, stash_message, *work_tree, {head->get(), index_parent.get()});
    if (!stash) return std::unexpected(std::move(stash.error()));

    if (int rc = git_reference_ensure_log(repo, "refs/stash"); rc < 0) return library_failure(rc);
    git_reference* created = nullptr;
    if (int rc = git_reference_create(&created, repo, "refs/stash", &*stash, 1, stash_message.c_str()); rc < 0)
        return library_failure(rc);
    git_reference_free(created);

    if (auto reset = switch_work_tree(repo, nullptr, saved.get(), head_tree.get()); !reset)
        return std::unexpected(std::move(reset.error())
                                   .with_context(fmt::format("stash {} was saved, but the work tree could not be reset",
                                                             short_id(oid_hex(*stash)))));
    if (int rc = git_index_read_tree(index, head_tree.get()); rc < 0) return library_failure(rc);
    return *stash;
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
    auto stash_id = stash_and_reset(repo->get(), *transaction, signature.get(), text);
    if (!stash_id) return std::unexpected(std::move(stash_id.error()).with_context("git stash push"));
    const std::string saved = short_id(oid_hex(*stash_id));
    if (auto written = transaction->commit(); !written)
        return std::unexpected(
            std::move(written.error())
                .with_context(fmt::format("stash {} was saved, but the index could not be reset", saved)));
    return saved;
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
