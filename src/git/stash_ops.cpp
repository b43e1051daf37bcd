#include "git/stash_ops.hpp"

#include "git/atomic_file.hpp"
#include "git/checked_writes.hpp"
#include "git/filter_driver.hpp"
#include "git/git_handles.hpp"
#include "git/index_transaction.hpp"
#include "git/local_ops.hpp"
#include "git/operation_state.hpp"
#include "git/repo_snapshot.hpp"
#include "git/repository_access.hpp"
#include "git/sparse_entries.hpp"
#include "git/tree_switch.hpp"
#include "git/text.hpp"
#include "git/work_tree_path.hpp"
#include "git/work_tree_staging.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tarvel {

namespace {

constexpr std::string_view stash_list_changed = "stash list changed since it was shown";

// The library's stash resets and reapplies whole trees and would bring back files a sparse checkout
// keeps out of the work tree, so it is refused there.
std::expected<void, ErrorChain> check_not_sparse(git_index* index, const std::string& context) {
    if (skip_worktree_entries(index).empty()) return {};
    return std::unexpected(ErrorChain::message("not possible in a sparse checkout").with_context(context));
}

// git's stash cannot save the content of a file added with intent to add and refuses before
// anything changes; the library's would reset it away with its file.
std::expected<void, ErrorChain> check_no_intent_to_add(git_repository* repo, git_index* index,
                                                       const std::string& context) {
    auto root = work_tree_root(repo);
    if (!root) return {};
    for (std::size_t i = 0, count = git_index_entrycount(index); i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (!(entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) continue;
        // Gone or still empty, the file matches its entry and git stashes it.
        struct stat info {};
        if (::lstat((*root / entry->path).c_str(), &info) == 0 && info.st_size > 0)
            return std::unexpected(
                ErrorChain::message(fmt::format("Entry '{}' not uptodate. Cannot merge.", entry->path)).with_context(context));
    }
    return {};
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
    const auto root = work_tree_root(repo);
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (delta->old_file.mode == GIT_FILEMODE_COMMIT) continue;
        // The library takes a FIFO, socket or device for a deleted file; git refuses to stash it.
        if (root && special_file_at(*root / delta->old_file.path))
            return refusal(fmt::format("{}: unsupported file type", delta->old_file.path));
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

// A stash just recorded, with the files its reset changed, until the index is written too.
struct SavedStash {
    git_oid id;
    SwitchedFiles files;
    // Undone when a later step fails, so a failed save leaves the list as it was.
    CheckedReferenceUpdate listed;
};

// Makes the stash as git does (an index commit on HEAD and a work-tree commit on both, recorded in
// refs/stash), then puts index and work tree back to HEAD. The files are written by the tree switch,
// each one whole, so a crash while they are put back leaves the stash and whole files; a failure
// puts them back and takes the stash out of the list.
std::expected<SavedStash, ErrorChain> stash_and_reset(git_repository* repo, IndexTransaction& transaction,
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

    // libgit2 can report an object written that a full disk kept out: the stash is listed only
    // once everything it names reads back from the store.
    auto stored = StoredObjects::open(repo);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (auto complete = stored->require_tree(index_tree, git_tree_id(head_tree.get())); !complete)
        return std::unexpected(std::move(complete.error()));
    if (auto complete = stored->require_tree(*work_tree, &index_tree); !complete)
        return std::unexpected(std::move(complete.error()));
    for (const git_oid& id : {*index_commit, *stash})
        if (auto complete = stored->require(id); !complete) return std::unexpected(std::move(complete.error()));

    git_oid previous{};
    const bool had_stash = git_reference_name_to_id(&previous, repo, "refs/stash") == 0;
    // git keeps a reflog for refs/stash whatever core.logAllRefUpdates says: it is the stash list.
    auto listed = CheckedReferenceUpdate::apply(repo, "refs/stash", had_stash ? &previous : nullptr, *stash,
                                                stash_message, CheckedReferenceUpdate::Log::Always);
    if (!listed) return std::unexpected(std::move(listed.error()));

    // From here on the stash is listed: a failure takes it out again, and the caller reloads.
    auto reset = switch_work_tree(repo, nullptr, saved.get(), head_tree.get());
    if (!reset) {
        listed->undo();
        return std::unexpected(std::move(reset.error()).mark_stale());
    }
    if (int rc = git_index_read_tree(index, head_tree.get()); rc < 0) {
        reset->undo();
        listed->undo();
        return std::unexpected(ErrorChain::from_libgit2(rc).mark_stale());
    }
    return SavedStash{*stash, std::move(*reset), std::move(*listed)};
}

// The stash commit of stash number `index`, as the reflog of refs/stash lists them (0 is the newest).
// With `shown_id` (empty when none was shown at that number), only while that number still names
// the stash shown: another program may have pushed or dropped one since.
std::expected<CommitHandle, ErrorChain> stash_commit(git_repository* repo, std::uint64_t index,
                                                     std::optional<std::string_view> shown_id) {
    git_reflog* raw = nullptr;
    if (int rc = git_reflog_read(&raw, repo, "refs/stash"); rc < 0) return library_failure(rc);
    const GitHandle<git_reflog, git_reflog_free> reflog(raw);
    const git_reflog_entry* entry = index < git_reflog_entrycount(reflog.get())
                                        ? git_reflog_entry_byindex(reflog.get(), static_cast<std::size_t>(index))
                                        : nullptr;
    if (shown_id && (entry ? oid_hex(*git_reflog_entry_id_new(entry)) : std::string()) != *shown_id)
        return std::unexpected(ErrorChain::message(std::string(stash_list_changed)).mark_stale());
    if (entry == nullptr) return stash_failure(fmt::format("no stashed state at position {}", index), GIT_ENOTFOUND);
    git_commit* commit = nullptr;
    if (int rc = git_commit_lookup(&commit, repo, git_reflog_entry_id_new(entry)); rc < 0) return library_failure(rc);
    CommitHandle stash(commit);
    if (git_commit_parentcount(stash.get()) < 2)
        return stash_failure(fmt::format("stash@{{{}}} is not a stash commit", index), GIT_EINVALID);
    return stash;
}

std::expected<TreeHandle, ErrorChain> tree_of_parent(git_commit* commit, unsigned n) {
    git_commit* parent_raw = nullptr;
    if (int rc = git_commit_parent(&parent_raw, commit, n); rc < 0) return library_failure(rc);
    const CommitHandle parent(parent_raw);
    git_tree* tree = nullptr;
    if (int rc = git_commit_tree(&tree, parent.get()); rc < 0) return library_failure(rc);
    return TreeHandle(tree);
}

struct Blob {
    std::uint32_t mode = 0;
    git_oid id{};
};

bool same_blob(const Blob& a, const Blob& b) { return a.mode == b.mode && git_oid_equal(&a.id, &b.id); }

// Stage-0 entries of an index by path; gitlinks are left out, as the apply leaves submodules alone.
std::map<std::string, Blob> entries_of(git_index* index) {
    std::map<std::string, Blob> entries;
    for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (git_index_entry_stage(entry) != 0 || entry->mode == GIT_FILEMODE_COMMIT) continue;
        entries[entry->path] = {entry->mode, entry->id};
    }
    return entries;
}

struct Conflict {
    std::optional<Blob> ancestor, ours, theirs;
};

std::map<std::string, Conflict> conflicts_of(git_index* index) {
    std::map<std::string, Conflict> conflicts;
    for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        const int stage = git_index_entry_stage(entry);
        if (stage == 0) continue;
        Conflict& conflict = conflicts[entry->path];
        (stage == 1 ? conflict.ancestor : stage == 2 ? conflict.ours : conflict.theirs) = Blob{entry->mode, entry->id};
    }
    return conflicts;
}

// Paths that differ between two trees (either may be absent: the empty tree).
std::expected<std::set<std::string>, ErrorChain> changed_paths(git_repository* repo, git_tree* from, git_tree* to) {
    git_diff* raw = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw, repo, from, to, nullptr); rc < 0) return library_failure(rc);
    const DiffHandle diff(raw);
    std::set<std::string> paths;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        paths.insert(delta->old_file.path);
        paths.insert(delta->new_file.path);
    }
    return paths;
}

// Tracked paths whose work-tree file differs from the index.
std::expected<std::set<std::string>, ErrorChain> dirty_paths(git_repository* repo, git_index* index) {
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    git_diff* raw = nullptr;
    if (int rc = git_diff_index_to_workdir(&raw, repo, index, &options); rc < 0) return library_failure(rc);
    const DiffHandle diff(raw);
    std::set<std::string> paths;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i)
        paths.insert(git_diff_get_delta(diff.get(), i)->old_file.path);
    return paths;
}

// One file the apply puts into the work tree, its bytes ready before anything is written.
struct Write {
    std::string path;
    Blob blob;
    CheckoutContent content;
    bool conflicted = false;
};

std::expected<std::string, ErrorChain> smudged_buffer(git_repository* repo, const std::string& path,
                                                      std::string_view content) {
    git_filter_list* raw = nullptr;
    if (int rc = git_filter_list_load(&raw, repo, nullptr, path.c_str(), GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT);
        rc < 0)
        return library_failure(rc);
    if (raw == nullptr) return std::string(content);
    const GitHandle<git_filter_list, git_filter_list_free> filters(raw);
    GitBuf out;
    if (int rc = git_filter_list_apply_to_buffer(&out.buf, filters.get(), content.data(), content.size()); rc < 0)
        return library_failure(rc);
    return std::string(out.buf.ptr ? out.buf.ptr : "", out.buf.size);
}

bool is_binary_blob(git_repository* repo, const Blob& blob) {
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repo, &blob.id) < 0) return true;
    const GitHandle<git_blob, git_blob_free> handle(raw);
    return git_blob_is_binary(handle.get()) != 0;
}

git_index_entry index_entry(const std::string& path, const Blob& blob) {
    git_index_entry entry{};
    entry.mode = blob.mode;
    entry.id = blob.id;
    entry.path = path.c_str();
    return entry;
}

// What the work tree gets for a conflicted path: the file merged with markers, as git writes it;
// for a binary file or a file one side deleted, the version that still exists (ours first).
std::expected<std::optional<Write>, ErrorChain> conflict_write(git_repository* repo, const std::string& path,
                                                               const Conflict& conflict) {
    if (!conflict.ours || !conflict.theirs || is_binary_blob(repo, *conflict.ours) ||
        is_binary_blob(repo, *conflict.theirs)) {
        if (conflict.ours || !conflict.theirs) return std::nullopt;  // ours stays in the work tree
        auto content = checkout_content(repo, conflict.theirs->id, path, conflict.theirs->mode);
        if (!content) return std::unexpected(std::move(content.error()));
        return Write{path, *conflict.theirs, std::move(*content), true};
    }
    git_merge_file_options options = GIT_MERGE_FILE_OPTIONS_INIT;
    options.our_label = "Updated upstream";
    options.their_label = "Stashed changes";
    const git_index_entry ancestor = conflict.ancestor ? index_entry(path, *conflict.ancestor) : git_index_entry{};
    const git_index_entry ours = index_entry(path, *conflict.ours);
    const git_index_entry theirs = index_entry(path, *conflict.theirs);
    git_merge_file_result result{};
    if (int rc =
            git_merge_file_from_index(&result, repo, conflict.ancestor ? &ancestor : nullptr, &ours, &theirs, &options);
        rc < 0)
        return library_failure(rc);
    const std::string merged(result.ptr ? result.ptr : "", result.len);
    const std::uint32_t mode = result.mode ? result.mode : conflict.ours->mode;
    git_merge_file_result_free(&result);
    auto content = smudged_buffer(repo, path, merged);
    if (!content) return std::unexpected(std::move(content.error()));
    return Write{path, Blob{mode, conflict.ours->id}, CheckoutContent(std::move(*content)), true};
}

void remove_empty_parents(const std::filesystem::path& root, std::filesystem::path folder) {
    while (folder != root && folder.string().size() > root.string().size() && ::rmdir(folder.c_str()) == 0)
        folder = folder.parent_path();
}

// Every file an untracked-files stash (`git stash -u`) holds, with its content.
std::expected<std::vector<Write>, ErrorChain> untracked_writes(git_commit* stash) {
    std::vector<Write> writes;
    if (git_commit_parentcount(stash) < 3) return writes;
    auto tree = tree_of_parent(stash, 2);
    if (!tree) return std::unexpected(std::move(tree.error()));
    struct Walk {
        std::vector<Write>* writes;
    } walk{&writes};
    const int rc = git_tree_walk(
        tree->get(), GIT_TREEWALK_PRE,
        [](const char* root, const git_tree_entry* entry, void* payload) {
            if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
            auto* w = static_cast<Walk*>(payload);
            w->writes->push_back(
                {std::string(root) + git_tree_entry_name(entry),
                 Blob{static_cast<std::uint32_t>(git_tree_entry_filemode_raw(entry)), *git_tree_entry_id(entry)},
                 {},
                 false});
            return 0;
        },
        &walk);
    if (rc < 0) return library_failure(rc);
    return writes;
}

// The apply as git does it: the stash's changes (base to work tree) merged into the index's tree;
// every file's new bytes made first, so a failing filter or a refusal changes nothing, then each
// file written whole beside itself and renamed into place. Without a conflict the index keeps what
// it held (new files are added); with one it holds the merge, conflicts included.
std::expected<void, ErrorChain> apply_stash_held(git_repository* repo, IndexTransaction& transaction,
                                                 std::uint64_t number, std::optional<std::string_view> shown_id,
                                                 const std::string& context) {
    const auto failed = [&](ErrorChain chain) { return std::unexpected(std::move(chain).with_context(context)); };
    const auto refused = [&](std::string text) { return failed(ErrorChain::message(std::move(text))); };
    git_index* index = transaction.index();
    if (git_index_has_conflicts(index)) return refused("cannot apply a stash in the middle of a merge");
    const auto root = work_tree_root(repo);
    if (!root) return refused("repository has no work tree");
    auto stash = stash_commit(repo, number, shown_id);
    if (!stash) {
        // The list changed: said as it is, not as an apply that failed.
        if (stash.error().stale()) return std::unexpected(std::move(stash.error()));
        return failed(std::move(stash.error()));
    }
    auto base = tree_of_parent(stash->get(), 0);
    if (!base) return failed(std::move(base.error()));
    git_tree* work_raw = nullptr;
    if (int rc = git_commit_tree(&work_raw, stash->get()); rc < 0) return failed(ErrorChain::from_libgit2(rc));
    const TreeHandle work(work_raw);

    git_oid current_id{};
    if (int rc = git_index_write_tree(&current_id, index); rc < 0) return failed(ErrorChain::from_libgit2(rc));
    git_tree* current_raw = nullptr;
    if (int rc = git_tree_lookup(&current_raw, repo, &current_id); rc < 0) return failed(ErrorChain::from_libgit2(rc));
    const TreeHandle current(current_raw);

    // A staged change would be mixed with the stash's change of the same file beyond telling apart.
    TreeHandle head_tree;
    if (auto head = head_commit(repo)) {
        git_tree* raw = nullptr;
        if (int rc = git_commit_tree(&raw, head->get()); rc < 0) return failed(ErrorChain::from_libgit2(rc));
        head_tree.reset(raw);
    }
    auto staged = changed_paths(repo, head_tree.get(), current.get());
    if (!staged) return failed(std::move(staged.error()));
    auto stashed = changed_paths(repo, base->get(), work.get());
    if (!stashed) return failed(std::move(stashed.error()));
    std::vector<std::string> both;
    for (const std::string& path : *stashed)
        if (staged->contains(path)) both.push_back(path);
    if (!both.empty())
        return std::unexpected(ErrorChain::message(
            fmt::format("stash@{{{}}} changes {}, which has staged changes: commit or unstage them first", number,
                        fmt::join(both, ", "))));

    git_index* merged_raw = nullptr;
    if (int rc = git_merge_trees(&merged_raw, repo, base->get(), current.get(), work.get(), nullptr); rc < 0)
        return failed(ErrorChain::from_libgit2(rc));
    const IndexHandle merged(merged_raw);
    const auto before = entries_of(index);
    const auto after = entries_of(merged.get());
    const auto conflicts = conflicts_of(merged.get());

    std::vector<Write> writes;
    std::vector<std::string> removals;
    for (const auto& [path, blob] : after) {
        const auto was = before.find(path);
        if (was == before.end() || !same_blob(was->second, blob)) writes.push_back({path, blob, {}, false});
    }
    for (const auto& [path, blob] : before)
        if (!after.contains(path) && !conflicts.contains(path)) removals.push_back(path);
    auto untracked = untracked_writes(stash->get());
    if (!untracked) return failed(std::move(untracked.error()));

    // Nothing of the user's is overwritten: as git, refuse over a local change or an untracked file.
    auto dirty = dirty_paths(repo, index);
    if (!dirty) return failed(std::move(dirty.error()));
    // Every file in the way is named, in git's words for the merge an apply is.
    SwitchBlockers blockers;
    const auto check = [&](const std::string& path, bool tracked) -> std::expected<void, ErrorChain> {
        auto file = work_tree_file(repo, path);
        if (!file) return std::unexpected(std::move(file.error()));
        struct stat info {};
        if (tracked && dirty->contains(path)) blockers.changed.insert(path);
        else if (!tracked && ::lstat(file->c_str(), &info) == 0) blockers.untracked.insert(path);
        return {};
    };
    for (const Write& write : writes)
        if (auto ok = check(write.path, before.contains(write.path)); !ok) return failed(std::move(ok.error()));
    for (const std::string& path : removals)
        if (auto ok = check(path, true); !ok) return failed(std::move(ok.error()));
    for (const auto& [path, conflict] : conflicts)
        if (auto ok = check(path, before.contains(path)); !ok) return failed(std::move(ok.error()));
    for (const Write& write : *untracked)
        if (auto ok = check(write.path, false); !ok) return failed(std::move(ok.error()));
    if (!blockers.empty()) return failed(blocked_switch(blockers, SwitchWords::Merge));

    // The attributes the stash brings choose the filters of the files it brings with them, as git's.
    const git_oid* stashed_tree = git_commit_id(stash->get());
    for (Write& write : writes) {
        auto content = checkout_content(repo, write.blob.id, write.path, write.blob.mode, stashed_tree);
        if (!content) return failed(std::move(content.error()));
        write.content = std::move(*content);
    }
    for (Write& write : *untracked) {
        auto content = checkout_content(repo, write.blob.id, write.path, write.blob.mode, stashed_tree);
        if (!content) return failed(std::move(content.error()));
        write.content = std::move(*content);
    }
    std::vector<Write> conflict_files;
    for (const auto& [path, conflict] : conflicts) {
        auto write = conflict_write(repo, path, conflict);
        if (!write) return failed(std::move(write.error()));
        if (*write) conflict_files.push_back(std::move(**write));
    }

    // From the first file written on, a failure has changed the work tree: it says so.
    bool changed = false;
    const auto partly = [&](ErrorChain chain) {
        if (!changed) return failed(std::move(chain));
        return std::unexpected(
            std::move(chain).with_context(fmt::format("stash@{{{}}} was applied only in part", number)).mark_stale());
    };
    for (const std::string& path : removals) {
        const auto file = *root / path;
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return partly(ErrorChain::system_errno(errno));
        changed = true;
        remove_empty_parents(*root, file.parent_path());
    }
    for (const auto* list : {&writes, &conflict_files, &*untracked}) {
        for (const Write& write : *list) {
            const auto file = *root / write.path;
            std::error_code error;
            std::filesystem::create_directories(file.parent_path(), error);
            if (error) return partly(ErrorChain::system(error));
            if (auto written = write_checked_out(repo, file, write.content, write.blob.mode); !written)
                return partly(std::move(written.error()));
            changed = true;
        }
    }

    const bool conflicted = !conflicts.empty();
    for (const Write& write : writes) {
        if (!conflicted && before.contains(write.path)) continue;  // the change stays unstaged, as in git
        git_index_entry entry = index_entry(write.path, write.blob);
        take_stat_data(entry, *root / write.path);
        if (int rc = git_index_add(index, &entry); rc < 0) return partly(ErrorChain::from_libgit2(rc));
    }
    if (conflicted) {
        for (const std::string& path : removals) (void)git_index_remove(index, path.c_str(), 0);
        for (const auto& [path, conflict] : conflicts) {
            const git_index_entry ancestor =
                conflict.ancestor ? index_entry(path, *conflict.ancestor) : git_index_entry{};
            const git_index_entry ours = conflict.ours ? index_entry(path, *conflict.ours) : git_index_entry{};
            const git_index_entry theirs = conflict.theirs ? index_entry(path, *conflict.theirs) : git_index_entry{};
            if (int rc = git_index_conflict_add(index, conflict.ancestor ? &ancestor : nullptr,
                                                conflict.ours ? &ours : nullptr, conflict.theirs ? &theirs : nullptr);
                rc < 0)
                return partly(ErrorChain::from_libgit2(rc));
        }
    }
    if (auto written = transaction.commit(); !written) return partly(std::move(written.error()));
    if (conflicted) {
        std::vector<std::string> paths;
        for (const auto& [path, conflict] : conflicts) paths.push_back(utf8_lossy(path));
        return std::unexpected(
            ErrorChain::message(fmt::format("stash@{{{}}} applied with conflicts in {}: markers written", number,
                                            fmt::join(paths, ", ")))
                .mark_stale());
    }
    return {};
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
    if (auto complete = check_no_intent_to_add(repo->get(), transaction->index(), "git stash push"); !complete)
        return std::unexpected(std::move(complete.error()));
    const std::string text = trim_unicode_space(message).empty() ? std::string("WIP") : std::string(message);
    auto stash = stash_and_reset(repo->get(), *transaction, signature.get(), text);
    if (!stash) return std::unexpected(name_failing_filter(std::move(stash.error()).with_context("git stash push")));
    if (auto written = transaction->commit(); !written) {
        stash->files.undo();
        stash->listed.undo();
        return std::unexpected(std::move(written.error()).with_context("git stash push").mark_stale());
    }
    const std::string saved = short_id(oid_hex(stash->id));
    // As `git stash` (its reset --hard): with index and work tree at HEAD, a merge in progress is over.
    end_operation_in_progress(repo->get());
    return saved;
}

namespace {

std::expected<void, ErrorChain> apply_stash_at(const std::filesystem::path& repo_path, std::uint64_t index,
                                               std::optional<std::string_view> shown_id) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    const std::string context = fmt::format("git stash apply stash@{{{}}}", index);
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) return std::unexpected(std::move(transaction.error()).with_context(context));
    if (auto dense = check_not_sparse(transaction->index(), context); !dense)
        return std::unexpected(std::move(dense.error()));
    return naming_failing_filter(apply_stash_held(repo->get(), *transaction, index, shown_id, context));
}

}  // namespace

std::expected<void, ErrorChain> apply_stash(const std::filesystem::path& repo_path, std::uint64_t index) {
    return apply_stash_at(repo_path, index, std::nullopt);
}

std::expected<void, ErrorChain> apply_stash(const std::filesystem::path& repo_path, std::uint64_t index,
                                            std::string_view shown_id) {
    return apply_stash_at(repo_path, index, shown_id);
}

}  // namespace tarvel
