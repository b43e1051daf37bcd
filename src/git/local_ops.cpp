#include "git/local_ops.hpp"

#include "git/checked_writes.hpp"
#include "git/commit_message.hpp"
#include "git/filter_driver.hpp"
#include "git/hooks.hpp"
#include "git/index_transaction.hpp"
#include "git/operation_state.hpp"
#include "git/readable_index.hpp"
#include "git/repo_snapshot.hpp"
#include "git/repository_access.hpp"
#include "git/sparse_entries.hpp"
#include "git/staged_renames.hpp"
#include "git/text.hpp"
#include "git/work_tree_path.hpp"
#include "git/work_tree_staging.hpp"

#include <vesk_format/utf8.hpp>

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace tarvel {

namespace {

// lstat, not stat: a symbolic link whose target is missing is still a work-tree entry to stage.
bool work_tree_entry_exists(git_repository* repo, const std::string& path) {
    auto root = work_tree_root(repo);
    if (!root) return false;
    struct stat info {};
    return ::lstat((*root / path).c_str(), &info) == 0;
}

bool work_tree_directory(git_repository* repo, const std::string& path) {
    auto root = work_tree_root(repo);
    if (!root) return false;
    struct stat info {};
    return ::lstat((*root / path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A tracked file (not a submodule) whose work-tree path is now a directory.
bool file_replaced_by_directory(git_repository* repo, git_index* index, const std::string& path) {
    const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 0);
    return entry && entry->mode != GIT_FILEMODE_COMMIT && work_tree_directory(repo, path);
}

// `path` as a pathspec pattern that matches only itself.
std::string escaped_pattern(std::string_view path) {
    std::string pattern;
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

struct DirectoryPrefix {
    std::string text;  // "dir/"
};

// Keeps the files inside the directory only, whatever the pattern matched; nested repositories
// stay out, as above.
int only_inside_directory(const char* path, const char*, void* payload) {
    const std::string_view text(path);
    const auto* prefix = static_cast<const DirectoryPrefix*>(payload);
    return text.starts_with(prefix->text) && !text.ends_with('/') ? 0 : 1;
}

// As `git add dir` does: the file's deletion, then the directory's files (ignored files and nested
// repositories left out).
int stage_directory_in_place_of_file(git_index* index, const std::string& path) {
    if (int rc = git_index_remove_bypath(index, path.c_str()); rc < 0) return rc;
    DirectoryPrefix prefix{path + "/"};
    std::string pattern = escaped_pattern(path) + "/*";
    char* patterns[] = {pattern.data()};
    const git_strarray pathspec{patterns, 1};
    return git_index_add_all(index, &pathspec, GIT_INDEX_ADD_DEFAULT, only_inside_directory, &prefix);
}

// The index entry HEAD's tree holds for exactly `path`; absent when HEAD has no file there.
// The entry's path points into `path`.
std::expected<std::optional<git_index_entry>, int> head_entry(git_tree* tree, const std::string& path) {
    git_tree_entry* raw = nullptr;
    int rc = git_tree_entry_bypath(&raw, tree, path.c_str());
    if (rc == GIT_ENOTFOUND) return std::nullopt;
    if (rc < 0) return std::unexpected(rc);
    TreeEntryHandle found(raw);
    if (git_tree_entry_type(found.get()) == GIT_OBJECT_TREE) return std::nullopt;
    git_index_entry entry{};
    entry.mode = git_tree_entry_filemode_raw(found.get());
    entry.id = *git_tree_entry_id(found.get());
    entry.path = path.c_str();
    return entry;
}

// Resets one index path to HEAD without pathspec matching, so "*" or "?" in a name match only themselves.
int reset_exact_path(git_index* index, git_tree* tree, const std::string& path) {
    auto wanted = head_entry(tree, path);
    if (!wanted) return wanted.error();
    if (int rc = git_index_conflict_remove(index, path.c_str()); rc < 0 && rc != GIT_ENOTFOUND) return rc;
    if (!*wanted) {
        int rc = git_index_remove(index, path.c_str(), 0);
        return rc == GIT_ENOTFOUND ? 0 : rc;
    }
    // An entry already equal to HEAD keeps its cached file metadata.
    const git_index_entry* current = git_index_get_bypath(index, path.c_str(), 0);
    if (current && current->mode == (*wanted)->mode && git_oid_equal(&current->id, &(*wanted)->id)) return 0;
    return git_index_add(index, &**wanted);
}


// git fetches what a partial clone lacks from its promisor remote; libgit2 cannot, so an unstage
// that needs an old version never downloaded is refused, saying what to run.
std::expected<void, ErrorChain> check_downloaded(git_repository* repo, git_tree* tree, const std::string& path) {
    auto wanted = head_entry(tree, path);
    if (!wanted || !*wanted || (*wanted)->mode == GIT_FILEMODE_COMMIT) return {};
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repo) != 0) return {};
    const GitHandle<git_odb, git_odb_free> odb(raw);
    if (git_odb_exists(odb.get(), &(*wanted)->id) || !is_partial_clone(repo)) return {};
    return refusal(fmt::format(
        "{}: its committed version is not downloaded yet (a partial clone): run `git reset -q -- {}`, which fetches it",
        path, path));
}

}  // namespace

std::expected<void, ErrorChain> stage_path_in(git_repository* repo, git_index* index, const std::string& path) {
    if (is_skip_worktree(index, path)) return refusal(fmt::format("{} is outside the sparse checkout", path));
    if (auto refused = refuse_git_dir_path(repo, path); !refused) return refused;
    if (work_tree_root(repo)) {
        // git refuses a path reached through a symbolic link: its content lies outside the work tree.
        if (auto file = work_tree_file(repo, path); !file)
            return std::unexpected(std::move(file.error()).with_context(fmt::format("git add {}", path)));
    }
    if (auto root = work_tree_root(repo); root && special_file_at(*root / path)) return special_file_refusal(path);
    if (file_replaced_by_directory(repo, index, path)) {
        if (int rc = stage_directory_in_place_of_file(index, path); rc < 0)
            return library_failure(rc, fmt::format("git add {}", path));
    } else if (work_tree_entry_exists(repo, path)) {
        if (int rc = git_index_add_bypath(index, path.c_str()); rc < 0)
            return library_failure(rc, fmt::format("git add {}", path));
    } else if (int rc = git_index_remove_bypath(index, path.c_str()); rc < 0) {
        return library_failure(rc, fmt::format("git add (deletion) {}", path));
    }
    return {};
}

std::expected<void, ErrorChain> unstage_path_in(git_repository* repo, git_index* index, const std::string& path) {
    if (is_skip_worktree(index, path)) return refusal(fmt::format("{} is outside the sparse checkout", path));
    auto commit = head_commit(repo);
    if (!commit) {
        // Unborn branch: nothing to go back to, so the path simply leaves the index.
        git_index_remove_bypath(index, path.c_str());
        return {};
    }
    const std::string context = fmt::format("git reset HEAD -- {}", path);
    git_tree* tree_raw = nullptr;
    if (int rc = git_commit_tree(&tree_raw, commit->get()); rc < 0) return library_failure(rc, context);
    TreeHandle tree(tree_raw);
    if (auto refused = check_downloaded(repo, tree.get(), path); !refused) return refused;
    // A staged rename is one entry under its old path: both of its paths go back to HEAD.
    const std::optional<std::string> renamed_to = staged_rename_target(repo, index, path);
    if (int rc = reset_exact_path(index, tree.get(), path); rc < 0) return library_failure(rc, context);
    if (renamed_to)
        if (int rc = reset_exact_path(index, tree.get(), *renamed_to); rc < 0) return library_failure(rc, context);
    return {};
}

std::expected<void, ErrorChain> stage_path(const std::filesystem::path& repo_path, const std::string& given) {
    auto normalized = normalized_repository_path(given);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    const std::string& path = *normalized;
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto staged = stage_path_in(repo->get(), transaction->index(), path); !staged)
        return naming_failing_filter(std::move(staged));
    return transaction->commit();
}

std::expected<void, ErrorChain> unstage_path(const std::filesystem::path& repo_path, const std::string& given) {
    auto normalized = normalized_repository_path(given);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    const std::string& path = *normalized;
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    // As in the library's own reset, reading the index is part of the path reset.
    const std::string context = head_commit(repo->get()) ? fmt::format("git reset HEAD -- {}", path) : "";
    const auto failure = [&](ErrorChain chain) {
        return std::unexpected(context.empty() ? std::move(chain) : std::move(chain).with_context(context));
    };
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) return failure(std::move(transaction.error()));
    if (auto reset = unstage_path_in(repo->get(), transaction->index(), path); !reset) return reset;
    if (auto written = transaction->commit(); !written) return failure(std::move(written.error()));
    return {};
}

std::expected<void, ErrorChain> stage_all_paths_in(git_index* index) {
    // Files a sparse checkout keeps out of the work tree are not deletions to stage.
    std::vector<KeptEntry> sparse = skip_worktree_entries(index);
    if (auto staged = stage_work_tree_changes(git_index_owner(index), index); !staged) return staged;
    if (int rc = restore_entries(index, sparse); rc < 0) return library_failure(rc);
    return {};
}

std::expected<void, ErrorChain> stage_all_paths(const std::filesystem::path& repo_path) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto staged = stage_all_paths_in(transaction->index()); !staged)
        return naming_failing_filter(std::move(staged));
    return transaction->commit();
}

std::expected<void, ErrorChain> reset_index(const std::filesystem::path& repo_path) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto commit = head_commit(repo->get());
    const std::string context = commit ? "git reset HEAD" : "";
    const auto failure = [&](ErrorChain chain) {
        return std::unexpected(context.empty() ? std::move(chain) : std::move(chain).with_context(context));
    };
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) return failure(std::move(transaction.error()));
    git_index* index = transaction->index();
    std::vector<KeptEntry> sparse = skip_worktree_entries(index);
    if (commit) {
        git_tree* tree_raw = nullptr;
        if (int rc = git_commit_tree(&tree_raw, commit->get()); rc < 0) return failure(ErrorChain::from_libgit2(rc));
        TreeHandle tree(tree_raw);
        if (int rc = git_index_read_tree(index, tree.get()); rc < 0) return failure(ErrorChain::from_libgit2(rc));
    } else if (int rc = git_index_clear(index); rc < 0) {
        return failure(ErrorChain::from_libgit2(rc));
    }
    if (int rc = restore_entries(index, sparse); rc < 0) return failure(ErrorChain::from_libgit2(rc));
    if (auto written = transaction->commit(); !written) return failure(std::move(written.error()));
    // As `git reset`: with the index back at HEAD, a merge (cherry-pick, revert) in progress is over;
    // otherwise the next commit would take MERGE_HEAD as a parent without any of its changes.
    end_operation_in_progress(repo->get());
    return {};
}

namespace {

// The commits a merge in progress (resolved in the index) adds as further parents, as `git commit`
// does after `git merge`; without them the commit would drop the merged history.
std::expected<std::vector<CommitHandle>, ErrorChain> merge_heads(git_repository* repo) {
    std::vector<CommitHandle> heads;
    if (git_repository_state(repo) != GIT_REPOSITORY_STATE_MERGE) return heads;
    std::vector<git_oid> ids;
    const int walked = git_repository_mergehead_foreach(
        repo,
        [](const git_oid* id, void* payload) {
            static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
            return 0;
        },
        &ids);
    if (walked < 0 && walked != GIT_ENOTFOUND) return library_failure(walked, "read MERGE_HEAD");
    for (const git_oid& id : ids) {
        git_commit* commit = nullptr;
        if (int rc = git_commit_lookup(&commit, repo, &id); rc < 0) return library_failure(rc, "read MERGE_HEAD");
        heads.emplace_back(commit);
    }
    return heads;
}

// git takes HEAD's lock to move it; while another program holds it the commit is refused before
// anything is written, with git's words.
std::expected<void, ErrorChain> check_head_lock(git_repository* repo) {
    const std::filesystem::path lock = std::filesystem::path(git_repository_path(repo)) / "HEAD.lock";
    struct stat info {};
    if (::lstat(lock.c_str(), &info) != 0) return {};
    return refusal(fmt::format("cannot lock ref 'HEAD': Unable to create '{}': File exists.", lock.string()));
}

std::expected<SignatureHandle, ErrorChain> default_signature(git_repository* repo) {
    git_signature* signature_raw = nullptr;
    if (int rc = git_signature_default(&signature_raw, repo); rc < 0)
        return library_failure(rc, "no committer identity — set user.name and user.email");
    return SignatureHandle(signature_raw);
}

bool intent_to_add(const git_index_entry* entry) { return entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD; }

// The tree of `index` as git commits it: an entry added with intent to add has no content yet and
// stays out, where the library would commit it as an empty file. `left_out` tells whether one did.
int write_commit_tree(git_oid* tree_id, git_repository* repo, git_index* index, bool& left_out) {
    left_out = false;
    const std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count && !left_out; ++i) left_out = intent_to_add(git_index_get_byindex(index, i));
    if (!left_out) return git_index_write_tree(tree_id, index);
    // A copy without those entries, so the held index (and its cached trees) stays as it is.
    git_index* raw = nullptr;
    if (int rc = git_index_new(&raw); rc < 0) return rc;
    IndexHandle kept(raw);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (intent_to_add(entry)) continue;
        if (int rc = git_index_add(kept.get(), entry); rc < 0) return rc;
    }
    return git_index_write_tree_to(tree_id, kept.get(), repo);
}

// HEAD's reflog line for a commit, in git's words: "commit (initial): <subject>" and so on.
std::string reflog_message(git_repository* repo, bool has_parent, bool single_parent, std::string_view message) {
    std::string_view kind = "commit";
    if (!has_parent) kind = "commit (initial)";
    else if (!single_parent) kind = "commit (merge)";
    else if (git_oid picked{}; git_reference_name_to_id(&picked, repo, "CHERRY_PICK_HEAD") == 0) kind = "commit (cherry-pick)";
    const std::string_view subject = message.substr(0, message.find('\n'));
    return fmt::format("{}: {}", kind, subject);
}

// Commits `index` (the repository's index, held under its lock) on HEAD; returns the short id.
std::expected<std::string, ErrorChain> commit_held_index(git_repository* repo, git_index* index,
                                                         const git_signature* signature, std::string_view message) {
    if (git_index_has_conflicts(index)) return refusal(std::string(unmerged_refusal));
    git_oid tree_id{};
    bool left_out = false;
    if (int rc = write_commit_tree(&tree_id, repo, index, left_out); rc < 0)
        return library_failure(rc, "write index tree");
    git_tree* tree_raw = nullptr;
    if (int rc = git_tree_lookup(&tree_raw, repo, &tree_id); rc < 0) return library_failure(rc);
    TreeHandle tree(tree_raw);
    auto parent = head_commit(repo);
    std::vector<CommitHandle> merged;
    if (parent) {
        auto heads = merge_heads(repo);
        if (!heads) return std::unexpected(std::move(heads.error()));
        merged = std::move(*heads);
    }
    // With only entries added with intent to add beyond HEAD, git has nothing to commit and says so.
    if (left_out && merged.empty() &&
        (parent ? git_oid_equal(&tree_id, git_commit_tree_id(parent->get())) : git_tree_entrycount(tree.get()) == 0))
        return refusal("no changes added to commit");
    std::vector<const git_commit*> parents;
    if (parent) parents.push_back(parent->get());
    for (const auto& head : merged) parents.push_back(head.get());
    const std::string text(message);
    // A resolved cherry-pick keeps the picked commit's author, as `git commit` keeps it.
    CommitHandle picked;
    if (git_oid picked_id{}; git_reference_name_to_id(&picked_id, repo, "CHERRY_PICK_HEAD") == 0) {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &picked_id) == 0) picked.reset(raw);
    }
    const git_signature* author = picked ? git_commit_author(picked.get()) : signature;
    // Nothing moves until every object the commit needs reads back from the store: libgit2 can
    // report an object written that a full disk kept out.
    auto stored = StoredObjects::open(repo);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (auto complete = stored->require_tree(tree_id, parent ? git_commit_tree_id(parent->get()) : nullptr); !complete)
        return std::unexpected(std::move(complete.error()));
    git_oid commit_id{};
    if (int rc = git_commit_create(&commit_id, repo, nullptr, author, signature, nullptr, text.c_str(), tree.get(),
                                   parents.size(), parents.data());
        rc < 0)
        return library_failure(rc, "create commit");
    if (auto written = stored->require(commit_id); !written) return std::unexpected(std::move(written.error()));
    const git_oid* old_head = parent ? git_commit_id(parent->get()) : nullptr;
    auto moved = CheckedReferenceUpdate::apply(repo, "HEAD", old_head, commit_id,
                                               reflog_message(repo, parent.has_value(), merged.empty(), text));
    if (!moved) {
        // libgit2's own refusal (a held lock) keeps the commit step's context; a write found missing says so itself.
        const bool library = std::holds_alternative<LibraryError>(moved.error().cause());
        return std::unexpected(library ? std::move(moved.error()).with_context("create commit") : std::move(moved.error()));
    }
    // The merge, cherry-pick or revert is concluded, as after `git commit`: its MERGE_HEAD would
    // otherwise join the next commit too, and CHERRY_PICK_HEAD would refuse every later checkout.
    end_operation_in_progress(repo);
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &commit_id);
    return short_id(hex);
}

constexpr std::string_view commit_refused = "the commit was not made";

std::expected<bool, ErrorChain> index_has_conflicts(git_repository* repo) {
    auto index = repository_index(repo);
    if (!index) return std::unexpected(std::move(index.error()));
    return git_index_has_conflicts(index->get()) != 0;
}

// The message as git takes it from `git commit -m`, refused where git refuses it, before any hook
// runs or anything is staged: signing asked for, a setting git cannot read, nothing left after cleanup.
struct CommitMessage {
    CommitMessageRules rules;
    std::string text;  // what the message hooks are handed
};

std::expected<CommitMessage, ErrorChain> prepare_commit_message(git_repository* repo, std::string_view message) {
    if (auto unsigned_ok = check_no_signing_required(repo); !unsigned_ok)
        return std::unexpected(std::move(unsigned_ok.error()));
    auto rules = commit_message_rules(repo, message);
    if (!rules) return std::unexpected(std::move(rules.error()));
    std::string text = message_before_hooks(message, *rules);
    if (auto filled = check_message_not_empty(message_after_hooks(text, *rules), rules->cleanup); !filled)
        return std::unexpected(std::move(filled.error()));
    return CommitMessage{*rules, std::move(text)};
}

// The message hooks of `git commit -m`: the cleaned message goes to COMMIT_EDITMSG with its final
// line feed (a hook appending a trailer appends a line), prepare-commit-msg and commit-msg may
// change it or refuse, and what the file then holds is cleaned again and committed.
std::expected<std::string, ErrorChain> run_message_hooks(git_repository* repo, const CommitHookContext& context,
                                                         const CommitMessage& message) {
    std::string edited = message.text;
    if (hook_file(repo, "prepare-commit-msg") || hook_file(repo, "commit-msg")) {
        const std::filesystem::path file = std::filesystem::path(git_repository_path(repo)) / "COMMIT_EDITMSG";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << message.text;
            if (!out.flush())
                return std::unexpected(ErrorChain::system_errno(errno).with_context("write COMMIT_EDITMSG"));
        }
        const std::string named = git_dir_path_for_hooks(repo, "COMMIT_EDITMSG");
        const std::string refused(commit_refused);
        if (auto ran = run_hook(repo, "prepare-commit-msg", {named, "message"}, context, refused); !ran)
            return std::unexpected(std::move(ran.error()));
        if (auto ran = run_hook(repo, "commit-msg", {named}, context, refused); !ran)
            return std::unexpected(std::move(ran.error()));
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::unexpected(ErrorChain::system_errno(errno).with_context("read COMMIT_EDITMSG"));
        edited.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string cleaned = message_after_hooks(edited, message.rules);
    if (auto filled = check_message_not_empty(cleaned, message.rules.cleanup); !filled)
        return std::unexpected(std::move(filled.error()));
    return cleaned;
}

// post-commit only tells: the commit stands whatever it says, as in git.
void run_post_commit(git_repository* repo, const git_signature* author) {
    const CommitHookContext hooks{git_dir_path_for_hooks(repo, "index"), author};
    (void)run_hook(repo, "post-commit", {}, hooks, std::string(commit_refused));
}

}  // namespace

std::expected<std::string, ErrorChain> commit_index(const std::filesystem::path& repo_path, std::string_view message) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto cleaned = prepare_commit_message(repo->get(), message);
    if (!cleaned) return std::unexpected(std::move(cleaned.error()));
    if (auto unlocked = check_head_lock(repo->get()); !unlocked) return std::unexpected(std::move(unlocked.error()));
    // git refuses an unresolved conflict before any hook runs.
    auto conflicted = index_has_conflicts(repo->get());
    if (!conflicted) return std::unexpected(std::move(conflicted.error()));
    if (*conflicted) return refusal(std::string(unmerged_refusal));
    auto signature = default_signature(repo->get());
    if (!signature) return std::unexpected(std::move(signature.error()));
    // The hooks run before the index is held, as with `git commit`: pre-commit may stage files.
    const CommitHookContext hooks{git_dir_path_for_hooks(repo->get(), "index"), signature->get()};
    if (auto ran = run_hook(repo->get(), "pre-commit", {}, hooks, std::string(commit_refused)); !ran)
        return std::unexpected(std::move(ran.error()));
    auto final_message = run_message_hooks(repo->get(), hooks, *cleaned);
    if (!final_message) return std::unexpected(std::move(final_message.error()));
    std::expected<std::string, ErrorChain> committed;
    {
        // Held until the commit exists, as git holds it: nobody changes the index being committed.
        auto transaction = IndexTransaction::begin(repo->get());
        if (!transaction) return std::unexpected(std::move(transaction.error()));
        committed = commit_held_index(repo->get(), transaction->index(), signature->get(), *final_message);
    }
    if (committed) run_post_commit(repo->get(), signature->get());
    return committed;
}

std::expected<std::string, StageCommitFailure> stage_all_and_commit(const std::filesystem::path& repo_path,
                                                                    std::string_view message) {
    const auto failed = [](StageCommitFailure::Step step, ErrorChain error) {
        return std::unexpected(StageCommitFailure{step, std::move(error)});
    };
    using enum StageCommitFailure::Step;
    auto repo = open_repository(repo_path);
    if (!repo) return failed(Stage, std::move(repo.error()));
    auto cleaned = prepare_commit_message(repo->get(), message);
    if (!cleaned) return failed(Commit, std::move(cleaned.error()));
    if (auto unlocked = check_head_lock(repo->get()); !unlocked) return failed(Commit, std::move(unlocked.error()));
    // One hold of the index for both steps: the staged index replaces the old one only once the
    // commit exists, so a refused commit leaves the index exactly as it was.
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) return failed(Stage, std::move(transaction.error()));
    if (auto staged = stage_all_paths_in(transaction->index()); !staged)
        return failed(Stage, name_failing_filter(std::move(staged.error())));
    if (auto prepared = transaction->prepare(); !prepared) return failed(Stage, std::move(prepared.error()));
    auto signature = default_signature(repo->get());
    if (!signature) return failed(Commit, std::move(signature.error()));
    // As with `git commit -a`: the hooks see the staged copy, and what pre-commit stages in it counts.
    const CommitHookContext hooks{transaction->working_file().string(), signature->get()};
    if (hook_file(repo->get(), "pre-commit")) {
        if (auto ran = run_hook(repo->get(), "pre-commit", {}, hooks, std::string(commit_refused)); !ran)
            return failed(Commit, std::move(ran.error()));
        if (auto reread = transaction->reread(); !reread) return failed(Commit, std::move(reread.error()));
    }
    auto final_message = run_message_hooks(repo->get(), hooks, *cleaned);
    if (!final_message) return failed(Commit, std::move(final_message.error()));
    auto committed = commit_held_index(repo->get(), transaction->index(), signature->get(), *final_message);
    if (!committed) return failed(Commit, std::move(committed.error()));
    if (auto replaced = transaction->commit(); !replaced) return failed(Stage, std::move(replaced.error()));
    run_post_commit(repo->get(), signature->get());
    return std::move(*committed);
}

}  // namespace tarvel
