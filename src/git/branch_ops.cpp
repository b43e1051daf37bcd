#include "git/branch_ops.hpp"

#include "git/git_handles.hpp"
#include "git/hooks.hpp"
#include "git/index_transaction.hpp"
#include "git/local_stop.hpp"
#include "git/remote_config.hpp"
#include "git/repository_access.hpp"
#include "git/shallow_cut.hpp"
#include "git/snapshot_branches.hpp"
#include "git/sparse_entries.hpp"
#include "git/tree_switch.hpp"
#include "git/text.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tarvel {

namespace {

// Whether commit `tip` is `from` or one of its ancestors.
bool reachable(git_repository* repo, const git_oid& tip, const git_oid* from) {
    if (from == nullptr) return false;
    if (git_oid_equal(&tip, from)) return true;
    const auto cut = ShallowCut::read(repo);
    return cut && descendant_within_cut(repo, *cut, *from, tip).value_or(false);
}

// A branch's commits are safe to drop when HEAD or the branch's upstream still reaches its tip.
bool fully_merged(git_repository* repo, git_reference* branch) {
    const git_oid* tip = git_reference_target(branch);
    if (tip == nullptr) return true;
    if (auto head = head_commit(repo); head && reachable(repo, *tip, git_commit_id(head->get()))) return true;
    const auto config = config_snapshot(repo);
    if (!config) return false;
    const ReferenceHandle upstream = branch_upstream(repo, config->get(), RemoteConfig::read(config->get()), branch);
    return upstream && reachable(repo, *tip, git_reference_target(upstream.get()));
}

// The word git uses for an operation in progress that a branch switch would tear apart.
std::optional<std::string_view> operation_in_progress(git_repository* repo) {
    switch (git_repository_state(repo)) {
    case GIT_REPOSITORY_STATE_MERGE: return "merging";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "reverting";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "cherry-picking";
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE:
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: return "rebasing";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX: return "applying patches";
    default: return std::nullopt;
    }
}

// The repository's own `branch.<name>.*` settings, as `git branch -d` removes them. Not through
// `git_branch_delete`: its section rename matches every setting against a pattern, and this
// libgit2 loses memory on each setting that does not match.
void remove_branch_settings(git_repository* repo, const std::string& name) {
    git_config* all_raw = nullptr;
    if (git_repository_config(&all_raw, repo) < 0) return;
    const ConfigHandle all(all_raw);
    git_config* local_raw = nullptr;
    if (git_config_open_level(&local_raw, all.get(), GIT_CONFIG_LEVEL_LOCAL) < 0) return;
    const ConfigHandle local(local_raw);
    // Section names are case-insensitive, the branch name (a subsection) is not; the library
    // gives the section in lower case.
    const std::string prefix = "branch." + name + ".";
    std::vector<std::string> names;
    git_config_iterator* iterator_raw = nullptr;
    if (git_config_iterator_new(&iterator_raw, local.get()) < 0) return;
    {
        const std::unique_ptr<git_config_iterator, decltype(&git_config_iterator_free)> iterator(
            iterator_raw, git_config_iterator_free);
        git_config_entry* entry = nullptr;
        while (git_config_next(&entry, iterator.get()) == 0)
            // The variable name after the prefix holds no dot: "branch.a.b.remote" is branch "a.b"'s.
            if (const std::string_view key(entry->name);
                key.starts_with(prefix) && key.find('.', prefix.size()) == std::string_view::npos)
                names.emplace_back(key);
    }
    for (const std::string& key : names)
        if (git_config_delete_entry(local.get(), key.c_str()) < 0)
            (void)git_config_delete_multivar(local.get(), key.c_str(), ".*");  // every value matches
}

// HEAD is written under its own lock; a held one refuses before any file changes.
std::expected<void, ErrorChain> check_head_unlocked(git_repository* repo) {
    const std::filesystem::path lock = std::filesystem::path(git_repository_path(repo)) / "HEAD.lock";
    if (::access(lock.c_str(), F_OK) == 0) return std::unexpected(locked_failure(lock));
    return {};
}

// What a checkout switches to: the object, and the reference it was found through.
struct CheckoutTarget {
    ObjectHandle commit;
    ReferenceHandle reference;
};

// A local branch is taken as the reference itself, never by parsing its name again: a name such as
// "@" reads as revision syntax, and revision parsing prefers a tag to a branch of the same name.
std::expected<CheckoutTarget, ErrorChain> resolve_target(git_repository* repo, const std::string& name) {
    git_reference* local_raw = nullptr;
    ReferenceHandle reference;
    ObjectHandle object;
    if (git_branch_lookup(&local_raw, repo, name.c_str(), GIT_BRANCH_LOCAL) == 0) {
        reference.reset(local_raw);
    } else {
        git_object* target_raw = nullptr;
        git_reference* reference_raw = nullptr;
        if (int rc = git_revparse_ext(&target_raw, &reference_raw, repo, name.c_str()); rc < 0)
            return library_failure(rc, fmt::format("no such branch {}", name));
        object.reset(target_raw);
        reference.reset(reference_raw);
    }
    git_object* peeled = nullptr;
    const int rc = reference ? git_reference_peel(&peeled, reference.get(), GIT_OBJECT_COMMIT)
                             : git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT);
    if (rc < 0) return library_failure(rc, fmt::format("no such branch {}", name));
    return CheckoutTarget{ObjectHandle(peeled), std::move(reference)};
}

std::optional<std::string> head_reference_name(git_repository* repo) {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, "HEAD") < 0) return std::nullopt;
    const ReferenceHandle head(raw);
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    return std::string(git_reference_symbolic_target(head.get()));
}

TreeHandle commit_tree(git_object* commit) {
    git_tree* raw = nullptr;
    if (commit == nullptr || git_commit_tree(&raw, reinterpret_cast<git_commit*>(commit)) < 0) return nullptr;
    return TreeHandle(raw);
}

std::set<std::string> changed_paths(git_repository* repo, git_diff* diff) {
    (void)repo;
    std::set<std::string> paths;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta->old_file.path) paths.insert(delta->old_file.path);
        if (delta->new_file.path) paths.insert(delta->new_file.path);
    }
    return paths;
}

// The paths whose content differs between the two trees.
std::expected<std::set<std::string>, ErrorChain> switched_paths(git_repository* repo, git_tree* head,
                                                                git_tree* target) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    git_diff* raw = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw, repo, head, target, &options); rc < 0) return library_failure(rc);
    const DiffHandle switching(raw);
    return changed_paths(repo, switching.get());
}

// git refuses a switch that would replace staged work: a path whose index entry differs from HEAD
// and whose content differs between HEAD and the target, unless the index already holds the target's.
// The library would silently replace it, so these join the local changes its safe checkout finds.
std::expected<std::set<std::string>, ErrorChain> staged_work_in_the_way(git_repository* repo, git_index* index,
                                                                        git_tree* head, git_tree* target,
                                                                        const std::set<std::string>& switched) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    git_diff* staged_raw = nullptr;
    if (int rc = git_diff_tree_to_index(&staged_raw, repo, head, index, &options); rc < 0) return library_failure(rc);
    const DiffHandle staged(staged_raw);
    std::set<std::string> in_the_way;
    for (const std::string& path : changed_paths(repo, staged.get())) {
        if (!switched.contains(path)) continue;
        const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 0);
        git_tree_entry* wanted_raw = nullptr;
        const bool in_target = target && git_tree_entry_bypath(&wanted_raw, target, path.c_str()) == 0;
        const TreeEntryHandle wanted(wanted_raw);
        const bool same = entry && in_target && git_oid_equal(&entry->id, git_tree_entry_id(wanted.get())) &&
                          entry->mode == static_cast<std::uint32_t>(git_tree_entry_filemode_raw(wanted.get()));
        if (!same) in_the_way.insert(path);
    }
    return in_the_way;
}

std::expected<void, ErrorChain> set_head_to(git_repository* repo, const CheckoutTarget& target, const char* full_name) {
    const int rc = full_name ? git_repository_set_head(repo, full_name)
                             : git_repository_set_head_detached(repo, git_object_id(target.commit.get()));
    if (rc < 0) return library_failure(rc);
    return {};
}

std::string commit_hex(const git_oid* id) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    if (id) git_oid_tostr(hex, sizeof hex, id);
    else std::fill_n(hex, GIT_OID_HEXSZ, '0');
    return hex;
}

// post-checkout runs once HEAD has moved, as after `git checkout`; it cannot undo the switch, so a
// failing hook is reported with what was done.
std::expected<void, ErrorChain> run_post_checkout(git_repository* repo, const git_oid* from, const git_oid* to,
                                                  const std::string& name) {
    return run_hook(repo, "post-checkout", {commit_hex(from), commit_hex(to), "1"}, std::nullopt,
                    fmt::format("the switch to {} was made", name));
}

}  // namespace

std::expected<void, ErrorChain> create_branch(const std::filesystem::path& repo_path, const std::string& name) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    // The new branch is checked out, which needs a work tree; a bare repository's HEAD names the
    // branch its clones get, and must not move.
    if (git_repository_workdir(repo->get()) == nullptr) return refusal("repository has no work tree");
    git_reference* head_raw = nullptr;
    if (int rc = git_repository_head(&head_raw, repo->get()); rc < 0)
        return library_failure(rc, "no HEAD to branch from");
    ReferenceHandle head(head_raw);
    git_object* peeled = nullptr;
    if (int rc = git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT); rc < 0) return library_failure(rc);
    CommitHandle commit(reinterpret_cast<git_commit*>(peeled));
    if (auto unlocked = check_head_unlocked(repo->get()); !unlocked) return unlocked;
    // A held index lock is another program mid-operation, perhaps a `git commit` that would then
    // land on the new branch instead of the one it was started on.
    const std::filesystem::path index_lock = std::filesystem::path(git_repository_path(repo->get())) / "index.lock";
    if (::access(index_lock.c_str(), F_OK) == 0) return std::unexpected(locked_failure(index_lock));
    git_reference* created_raw = nullptr;
    if (int rc = git_branch_create(&created_raw, repo->get(), name.c_str(), commit.get(), 0); rc < 0)
        return library_failure(rc, fmt::format("create branch {}", name));
    ReferenceHandle created(created_raw);
    // The new branch is HEAD's commit, so no file changes and a merge in progress goes on on it, as
    // with `git switch -c`. When HEAD cannot be moved, the branch goes again: nothing half done.
    if (int rc = git_repository_set_head(repo->get(), git_reference_name(created.get())); rc < 0) {
        ErrorChain failure = ErrorChain::from_libgit2(rc);
        (void)git_branch_delete(created.get());
        return std::unexpected(std::move(failure));
    }
    const git_oid* at = git_commit_id(commit.get());
    return run_post_checkout(repo->get(), at, at, name);
}

std::expected<void, ErrorChain> checkout_branch(const std::filesystem::path& repo_path, const std::string& name) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    // A quit waits for the switch, which stops at its next file and takes itself back.
    const auto writing = LocalWrite::begin();
    if (!writing) return refusal("interrupted: the program is ending");
    auto target = resolve_target(repo->get(), name);
    if (!target) return std::unexpected(std::move(target.error()));
    const char* full_name = target->reference ? git_reference_name(target->reference.get()) : nullptr;
    if (target->reference && (full_name == nullptr || !is_valid_utf8(full_name)))
        return refusal("branch ref name is not valid UTF-8");

    // Everything that can refuse is asked before the first file changes.
    if (auto operation = operation_in_progress(repo->get()))
        return refusal(fmt::format("cannot switch branch while {}", *operation));
    const std::optional<std::string> current = head_reference_name(repo->get());
    const bool local = target->reference && git_reference_is_branch(target->reference.get());
    if (local && current != full_name && git_branch_is_checked_out(target->reference.get()) == 1)
        return refusal(fmt::format("branch {} is checked out in another worktree", name));
    if (auto unlocked = check_head_unlocked(repo->get()); !unlocked) return unlocked;
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto head = head_commit(repo->get());
    const TreeHandle head_tree = head ? commit_tree(reinterpret_cast<git_object*>(head->get())) : nullptr;
    const TreeHandle target_tree = commit_tree(target->commit.get());
    const std::string context = fmt::format("checkout tree for {}", name);
    auto changing = switched_paths(repo->get(), head_tree.get(), target_tree.get());
    if (!changing) return std::unexpected(std::move(changing.error()).with_context(context));
    auto staged =
        staged_work_in_the_way(repo->get(), transaction->index(), head_tree.get(), target_tree.get(), *changing);
    if (!staged) return std::unexpected(std::move(staged.error()).with_context(context));
    // The library's safe checkout only looks here: it finds the local changes and untracked files
    // a switch would overwrite. The files are then written by the switch, each one whole.
    auto blockers = switch_blockers(repo->get(), target->commit.get());
    if (!blockers) return std::unexpected(std::move(blockers.error()).with_context(context));
    // Files a sparse checkout keeps out are missing on purpose: the switch updates only their entries.
    std::erase_if(blockers->changed, [&](const std::string& path) { return is_skip_worktree(transaction->index(), path); });
    blockers->changed.merge(*staged);
    if (!blockers->empty())
        return std::unexpected(blocked_switch(*blockers, SwitchWords::Checkout).with_context(context));
    // Whatever fails from here on, files, index and HEAD are put back and the screen reloads.
    std::optional<SwitchedFiles> switched;
    if (auto made = switch_work_tree(repo->get(), transaction->index(), head_tree.get(), target_tree.get()); made)
        switched.emplace(std::move(*made));
    else
        return std::unexpected(std::move(made.error()).with_context(context));
    const auto undone = [&](ErrorChain chain) {
        switched->undo();
        return std::unexpected(std::move(chain).mark_stale());
    };
    // The new index is written before HEAD moves and renamed into place right after it.
    if (auto prepared = transaction->prepare(); !prepared) return undone(std::move(prepared.error()));
    if (auto moved = set_head_to(repo->get(), *target, full_name); !moved) return undone(std::move(moved.error()));
    if (auto written = transaction->commit(); !written) {
        if (current) (void)git_repository_set_head(repo->get(), current->c_str());
        else if (head) (void)git_repository_set_head_detached(repo->get(), git_commit_id(head->get()));
        return undone(std::move(written.error()));
    }
    switched.reset();  // the hook sees the work tree without the switch's own files
    return run_post_checkout(repo->get(), head ? git_commit_id(head->get()) : nullptr,
                             git_object_id(target->commit.get()), name);
}

std::expected<void, ErrorChain> delete_branch(const std::filesystem::path& repo_path, const std::string& name) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, repo->get()) == 0) {
        ReferenceHandle head(head_raw);
        const char* current = git_reference_shorthand(head.get());
        if (current != nullptr && is_valid_utf8(current) && name == current)
            return refusal(fmt::format("cannot delete the checked-out branch {}", name));
    }
    git_reference* branch_raw = nullptr;
    if (int rc = git_branch_lookup(&branch_raw, repo->get(), name.c_str(), GIT_BRANCH_LOCAL); rc < 0)
        return library_failure(rc, fmt::format("no such local branch {}", name));
    ReferenceHandle branch(branch_raw);
    // The delete is one click: never drop commits that nothing else keeps.
    if (!fully_merged(repo->get(), branch.get())) return refusal(fmt::format("branch {} is not fully merged", name));
    if (git_branch_is_checked_out(branch.get()) == 1)
        return refusal(fmt::format("branch {} is checked out in another worktree", name));
    if (int rc = git_reference_delete(branch.get()); rc < 0)
        return library_failure(rc, fmt::format("delete branch {}", name));
    // After the reference, as git does: settings left behind do no harm, a branch without its
    // upstream setting would.
    remove_branch_settings(repo->get(), name);
    return {};
}

}  // namespace tarvel
