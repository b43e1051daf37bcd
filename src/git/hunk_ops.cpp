#include "git/hunk_ops.hpp"

#include "git/atomic_file.hpp"
#include "git/filter_driver.hpp"
#include "git/git_handles.hpp"
#include "git/hunk_patch.hpp"
#include "git/index_transaction.hpp"
#include "git/local_ops.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_diffs.hpp"
#include "git/sparse_entries.hpp"
#include "git/staged_renames.hpp"
#include "git/work_tree_content.hpp"
#include "git/work_tree_path.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvel {

namespace {

enum class DiffSide { WorkTree, Index };

struct HunkDiffRequest {
    DiffSide side;
    bool include_untracked = false;
};

// Diff of one file with the snapshot's options, so a fresh hunk matches the shown one; pathspec
// matching is off, so "*", "?" or "[" in the path match only themselves.
std::expected<DiffHandle, int> file_diff(git_repository* repo, const std::string& path, HunkDiffRequest request) {
    git_diff_options options = request.side == DiffSide::WorkTree ? worktree_diff_options() : staged_diff_options();
    constexpr std::uint32_t untracked_flags =
        GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    if (!request.include_untracked) options.flags &= ~untracked_flags;
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    char* pathspec[] = {const_cast<char*>(path.c_str())};
    options.pathspec = {pathspec, 1};
    git_diff* raw = nullptr;
    int rc = 0;
    if (request.side == DiffSide::WorkTree) {
        rc = git_diff_index_to_workdir(&raw, repo, nullptr, &options);
    } else {
        TreeHandle tree;
        if (auto commit = head_commit(repo)) {
            git_tree* tree_raw = nullptr;
            if (git_commit_tree(&tree_raw, commit->get()) == 0) tree.reset(tree_raw);
        }
        rc = git_diff_tree_to_index(&raw, repo, tree.get(), nullptr, &options);
    }
    if (rc < 0) return std::unexpected(rc);
    return DiffHandle(raw);
}

bool same_path(const char* candidate, const std::string& path) {
    return candidate != nullptr && std::filesystem::path(candidate) == std::filesystem::path(path);
}

// Index of the file's delta in `diff`, chosen as the apply filter chooses it.
std::optional<std::size_t> find_delta(git_diff* diff, const std::string& path) {
    HunkFilter probe{path};
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i)
        if (delta_path_filter(probe, git_diff_get_delta(diff, i)) == apply_this) return i;
    return std::nullopt;
}

// The file as the snapshot would show it: the diff goes through the loader's own text conversion.
std::optional<FileDiff> fresh_file_diff(git_repository* repo, git_diff* diff, const std::string& path, bool staged) {
    RepoSnapshot scratch;
    DiffMap files;
    if (staged) collect_staged_diffs(diff, scratch, files);
    else collect_worktree_diffs(repo, diff, scratch, files);
    auto found = files.find(DiffKey{path, staged});
    if (found == files.end()) return std::nullopt;
    return std::move(found->second);
}

// The screen is out of date: the caller reloads, so the user sees the file as it is now.
std::unexpected<ErrorChain> changed_since_shown() {
    return std::unexpected(ErrorChain::message("file changed since it was shown").mark_stale());
}

std::unexpected<ErrorChain> not_found(std::uint64_t hunk, const std::string& path) {
    return refusal(fmt::format("hunk {} not found for {}", hunk, path));
}

struct CheckedHunk {
    std::size_t delta = 0;
    git_delta_t status = GIT_DELTA_UNMODIFIED;
};

// The fresh diff must hold the hunk the user saw, at the same index; nothing has been changed yet.
std::expected<CheckedHunk, ErrorChain> check_shown_hunk(git_repository* repo, git_diff* diff, const std::string& path,
                                                        bool staged, std::uint64_t hunk, const HunkIdentity& shown) {
    auto delta = find_delta(diff, path);
    if (!delta) return not_found(hunk, path);
    auto fresh = fresh_file_diff(repo, diff, path, staged);
    if (!fresh) return not_found(hunk, path);
    auto identity = hunk_identity(*fresh, hunk);
    if (!identity) return not_found(hunk, path);
    if (*identity != shown) return changed_since_shown();
    return CheckedHunk{*delta, git_diff_get_delta(diff, *delta)->status};
}

std::expected<HunkText, ErrorChain> shown_hunk_text(git_diff* diff, std::size_t delta, std::uint64_t hunk,
                                                    const std::string& path) {
    git_patch* raw = nullptr;
    if (int rc = git_patch_from_diff(&raw, diff, delta); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    PatchHandle patch(raw);
    if (!patch) return not_found(hunk, path);
    auto text = hunk_text(patch.get(), static_cast<std::size_t>(hunk));
    if (!text) return not_found(hunk, path);
    return std::move(*text);
}

std::expected<std::string, int> index_blob_content(git_repository* repo, const git_index_entry& entry) {
    git_blob* raw = nullptr;
    if (int rc = git_blob_lookup(&raw, repo, &entry.id); rc < 0) return std::unexpected(rc);
    const GitHandle<git_blob, git_blob_free> blob(raw);
    return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                       static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

// Replaces the entry's content. When the new content is what the work-tree file holds, the entry
// takes that file's stat data, as after staging the whole file; otherwise the stat data is cleared
// and the size left 0, as `git apply --cached` leaves it, so git and libgit2 compare by content
// instead of taking a size a filter changed (eol=crlf, a clean filter) for a change.
int set_index_content(git_repository* repo, git_index* index, const git_index_entry& current, std::string_view content,
                      const std::optional<struct stat>& matching_file) {
    git_index_entry entry = current;
    git_oid id{};
    if (int rc = git_blob_create_from_buffer(&id, repo, content.data(), content.size()); rc < 0) return rc;
    entry.id = id;
    // Content staged for a file added with intent to add makes it a real addition, as in git.
    entry.flags_extended &= ~GIT_INDEX_ENTRY_INTENT_TO_ADD;
    entry.ctime = {};
    entry.mtime = {};
    entry.dev = entry.ino = 0;
    entry.file_size = 0;
    if (matching_file) take_stat_data(entry, *matching_file);
    return git_index_add(index, &entry);
}

std::expected<std::string, ErrorChain> read_file(const std::filesystem::path& file);
std::expected<std::string, int> filtered(git_repository* repo, const std::string& path, std::string content,
                                         git_filter_mode_t mode);

// The work-tree file's stat data when its content, as the index would hold it, is `content`; the
// stat is taken before the read, so a change made meanwhile still shows as one.
std::optional<struct stat> stat_if_content_is(git_repository* repo, const std::string& path, std::string_view content) {
    auto file = work_tree_file(repo, path);
    if (!file) return std::nullopt;
    struct stat info {};
    if (::lstat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    auto bytes = read_file(*file);
    if (!bytes) return std::nullopt;
    auto clean = filtered(repo, path, std::move(*bytes), GIT_FILTER_TO_ODB);
    if (!clean || *clean != content) return std::nullopt;
    return info;
}

// Stages or takes back one hunk on the index entry's own bytes.
std::expected<void, ErrorChain> change_index_by_hunk(git_repository* repo, IndexTransaction& transaction,
                                                     const std::string& path, const HunkText& hunk, bool reverse,
                                                     const std::string& context) {
    const git_index_entry* current = git_index_get_bypath(transaction.index(), path.c_str(), 0);
    if (current == nullptr) return changed_since_shown();
    auto content = index_blob_content(repo, *current);
    if (!content) return library_failure(content.error(), context);
    auto changed = reverse ? reverse_hunk_text(*content, hunk) : apply_hunk_text(*content, hunk);
    if (!changed) return changed_since_shown();
    const auto matching = stat_if_content_is(repo, path, *changed);
    if (int rc = set_index_content(repo, transaction.index(), *current, *changed, matching); rc < 0)
        return library_failure(rc, context);
    if (auto written = transaction.commit(); !written)
        return std::unexpected(std::move(written.error()).with_context(context));
    return {};
}

bool is_untracked(unsigned status) { return (status & GIT_STATUS_WT_NEW) && !(status & GIT_STATUS_INDEX_NEW); }

std::expected<std::string, ErrorChain> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(ErrorChain::system_errno(errno ? errno : ENOENT));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The work-tree bytes through the path's filters in one direction: as the index holds them, or back.
std::expected<std::string, int> filtered(git_repository* repo, const std::string& path, std::string content,
                                         git_filter_mode_t mode) {
    git_filter_list* raw = nullptr;
    if (int rc = git_filter_list_load(&raw, repo, nullptr, path.c_str(), mode, GIT_FILTER_DEFAULT); rc < 0)
        return std::unexpected(rc);
    if (raw == nullptr) return content;
    const GitHandle<git_filter_list, git_filter_list_free> filters(raw);
    GitBuf out;
    if (int rc = git_filter_list_apply_to_buffer(&out.buf, filters.get(), content.data(), content.size()); rc < 0)
        return std::unexpected(rc);
    return std::string(out.buf.ptr, out.buf.size);
}

// Takes one hunk back in the work-tree file, which is rewritten beside itself and renamed into place.
std::expected<void, ErrorChain> discard_in_file(git_repository* repo, const std::filesystem::path& file,
                                                const std::string& path, const HunkText& hunk,
                                                const std::string& context) {
    const auto failed = [&](ErrorChain chain) { return std::unexpected(std::move(chain).with_context(context)); };
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return changed_since_shown();
    auto bytes = read_file(file);
    if (!bytes) return failed(std::move(bytes.error()));
    auto clean = filtered(repo, path, std::move(*bytes), GIT_FILTER_TO_ODB);
    if (!clean) return failed(ErrorChain::from_libgit2(clean.error()));
    auto changed = reverse_hunk_text(*clean, hunk);
    if (!changed) return changed_since_shown();
    auto smudged = filtered(repo, path, std::move(*changed), GIT_FILTER_TO_WORKTREE);
    if (!smudged) return failed(ErrorChain::from_libgit2(smudged.error()));
    if (auto written = replace_file_content(file, *smudged, info.st_mode, staging_folder(repo)); !written)
        return failed(std::move(written.error()));
    return {};
}

// Staging and unstaging share every step but the diff's sides and the direction of the change.
enum class IndexDirection { IntoIndex, OutOfIndex };

std::expected<void, ErrorChain> apply_hunk_to_index(const std::filesystem::path& repo_path, const std::string& path,
                                                    std::uint64_t hunk, const HunkIdentity& shown,
                                                    IndexDirection direction) {
    const bool unstage = direction == IndexDirection::OutOfIndex;
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    const std::string diff_context = unstage ? "diff HEAD..index for unstage" : "diff index..workdir for stage";
    const std::string apply_context = fmt::format("git apply {} hunk {} of {}", unstage ? "(reverse)" : "", hunk, path);
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction) {
        // A held lock stops the apply; an index that cannot be read stops the diff.
        const bool locked = std::holds_alternative<LibraryError>(transaction.error().cause()) &&
                            std::get<LibraryError>(transaction.error().cause()).code == GIT_ELOCKED;
        return std::unexpected(std::move(transaction.error()).with_context(locked ? apply_context : diff_context));
    }
    if (is_skip_worktree(transaction->index(), path))
        return refusal(fmt::format("{} is outside the sparse checkout", path));
    // A staged rename shows as one entry whose one hunk is the whole rename.
    if (unstage && staged_rename_target(repo->get(), transaction->index(), path)) {
        if (auto changed = unstage_path_in(repo->get(), transaction->index(), path); !changed) return changed;
        return transaction->commit();
    }
    const HunkDiffRequest request =
        unstage ? HunkDiffRequest{DiffSide::Index} : HunkDiffRequest{DiffSide::WorkTree, true};
    auto forward = file_diff(repo->get(), path, request);
    if (!forward) return library_failure(forward.error(), diff_context);
    if (!unstage && work_tree_root(repo->get())) {
        if (auto file = work_tree_file(repo->get(), path); !file) return std::unexpected(std::move(file.error()));
    }
    auto checked = check_shown_hunk(repo->get(), forward->get(), path, unstage, hunk, shown);
    if (!checked) return std::unexpected(std::move(checked.error()));

    // A file that comes or goes whole is staged or unstaged whole; its one hunk is all of it.
    const git_delta_t status = checked->status;
    const bool whole_file = status == GIT_DELTA_DELETED || status == GIT_DELTA_RENAMED ||
                            (unstage ? status == GIT_DELTA_ADDED : status == GIT_DELTA_UNTRACKED);
    if (whole_file) {
        auto changed = unstage ? unstage_path_in(repo->get(), transaction->index(), path)
                               : stage_path_in(repo->get(), transaction->index(), path);
        if (!changed) return changed;
        return transaction->commit();
    }
    auto text = shown_hunk_text(forward->get(), checked->delta, hunk, path);
    if (!text) return std::unexpected(std::move(text.error()).with_context(apply_context));
    return change_index_by_hunk(repo->get(), *transaction, path, *text, unstage, apply_context);
}

}  // namespace

int delta_path_filter(HunkFilter& state, const git_diff_delta* delta) {
    if (delta == nullptr) return skip_this;
    if (same_path(delta->new_file.path, state.path)) return apply_this;
    return same_path(delta->old_file.path, state.path) ? apply_this : skip_this;
}

std::expected<void, ErrorChain> stage_hunk(const std::filesystem::path& repo_path, const std::string& path,
                                           std::uint64_t hunk, const HunkIdentity& shown) {
    return naming_failing_filter(apply_hunk_to_index(repo_path, path, hunk, shown, IndexDirection::IntoIndex));
}

std::expected<void, ErrorChain> unstage_hunk(const std::filesystem::path& repo_path, const std::string& path,
                                             std::uint64_t hunk, const HunkIdentity& shown) {
    return naming_failing_filter(apply_hunk_to_index(repo_path, path, hunk, shown, IndexDirection::OutOfIndex));
}

std::expected<void, ErrorChain> discard_hunk_in_worktree(const std::filesystem::path& repo_path,
                                                         const std::string& path, std::uint64_t hunk,
                                                         const HunkIdentity& shown) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    const std::string context = fmt::format("git discard hunk {} of {}", hunk, path);
    // Held while the hunk is checked and the file rewritten, so no other program moves the index meanwhile.
    std::optional<IndexTransaction> transaction;
    if (auto begun = IndexTransaction::begin(repo->get()); begun) transaction.emplace(std::move(*begun));
    else return std::unexpected(std::move(begun.error()).with_context(context));
    if (is_skip_worktree(transaction->index(), path))
        return refusal(fmt::format("{} is outside the sparse checkout", path));
    if (auto refused = refuse_git_dir_path(repo->get(), path); !refused) return refused;
    auto forward = file_diff(repo->get(), path, HunkDiffRequest{DiffSide::WorkTree});
    if (!forward) return library_failure(forward.error(), "diff index..workdir for discard");
    auto file = work_tree_file(repo->get(), path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto checked = check_shown_hunk(repo->get(), forward->get(), path, false, hunk, shown);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->status == GIT_DELTA_DELETED || checked->status == GIT_DELTA_RENAMED) {
        transaction.reset();
        repo->reset();
        return discard_path(repo_path, path);
    }
    // A file added with intent to add has one hunk, its whole addition: as `git checkout -p`,
    // discarding it removes the file and keeps the entry.
    if (const git_index_entry* entry = git_index_get_bypath(transaction->index(), path.c_str(), 0);
        entry && (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) {
        if (::unlink(file->c_str()) != 0)
            return std::unexpected(ErrorChain::system_errno(errno).with_context(context));
        return {};
    }
    auto text = shown_hunk_text(forward->get(), checked->delta, hunk, path);
    if (!text) return std::unexpected(std::move(text.error()));
    return naming_failing_filter(discard_in_file(repo->get(), *file, path, *text, context));
}

namespace {

bool is_conflicted(git_index* index, const std::string& path) {
    for (int stage = 1; stage <= 3; ++stage)
        if (git_index_get_bypath(index, path.c_str(), stage) != nullptr) return true;
    return false;
}

// The index version is written whole beside the file and renamed over it (over a link standing
// there too, never through it), so a crash leaves the old file or the new one; a failing filter
// leaves the file as it was.
std::expected<void, ErrorChain> restore_from_index(git_repository* repo, IndexTransaction& transaction,
                                                   const std::filesystem::path& file, const std::string& path,
                                                   const git_index_entry& entry) {
    const std::string context = fmt::format("git restore {}", path);
    const auto failed = [&](ErrorChain chain) { return std::unexpected(std::move(chain).with_context(context)); };
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return failed(ErrorChain::system(error));
    if (auto written = check_out_blob(repo, file, entry.id, path, entry.mode); !written)
        return failed(std::move(written.error()));
    git_index_entry updated = entry;
    updated.path = path.c_str();
    take_stat_data(updated, file);
    // Just written from the entry's blob: writing the index must not read it again as racily clean.
    updated.flags_extended |= GIT_INDEX_ENTRY_UPTODATE;
    if (int rc = git_index_add(transaction.index(), &updated); rc < 0)
        return failed(ErrorChain::from_libgit2(rc).mark_stale());
    if (auto written = transaction.commit(); !written) return failed(std::move(written.error()).mark_stale());
    return {};
}

// The discard itself, on an index already held.
std::expected<void, ErrorChain> discard_checked_path(git_repository* repo, IndexTransaction& transaction,
                                                     const std::string& given) {
    auto normalized = normalized_repository_path(given);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    const std::string& path = *normalized;
    // Every way in to a discard comes here: the repository's own files are never the user's to throw away.
    if (auto refused = refuse_git_dir_path(repo, path); !refused) return refused;
    auto file = work_tree_file(repo, path);
    if (!file) return std::unexpected(std::move(file.error()));
    git_index* index = transaction.index();
    if (is_skip_worktree(index, path)) return refusal(fmt::format("{} is outside the sparse checkout", path));
    // As git: a half-done resolution is the user's work, and conflict markers would overwrite it.
    if (is_conflicted(index, path)) return refusal(fmt::format("{} is unmerged", path));
    const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 0);
    if (entry && entry->mode == GIT_FILEMODE_COMMIT) return refusal(fmt::format("{} is a submodule", path));

    struct stat info {};
    const bool present = ::lstat(file->c_str(), &info) == 0;
    if (entry == nullptr) {
        if (!present) return {};  // nothing there to throw away
        unsigned status = 0;
        if (git_status_file(&status, repo, path.c_str()) < 0 || !is_untracked(status))
            return refusal(fmt::format("{} has no changes to discard", path));
        if (S_ISDIR(info.st_mode)) return refusal(fmt::format("{} is a directory", path));
        // lstat: a dangling symbolic link is still an untracked entry to remove.
        if (::unlink(file->c_str()) != 0)
            return std::unexpected(
                ErrorChain::system_errno(errno).with_context(fmt::format("remove untracked {}", path)));
        return {};
    }
    // The directory's own untracked files are listed apart and were not what the user confirmed.
    if (present && S_ISDIR(info.st_mode)) return refusal(fmt::format("a directory now stands at {}", path));
    const git_index_entry restored = *entry;
    return restore_from_index(repo, transaction, *file, path, restored);
}

}  // namespace

std::expected<void, ErrorChain> discard_path(const std::filesystem::path& repo_path, const std::string& given) {
    auto normalized = normalized_repository_path(given);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    const std::string& path = *normalized;
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction)
        return std::unexpected(std::move(transaction.error()).with_context(fmt::format("git restore {}", path)));
    return naming_failing_filter(discard_checked_path(repo->get(), *transaction, path));
}

namespace {

// The bytes of a file shown without its text, as they were when the discard was asked for.
// The work-tree id `fresh` computed for the file, where it equals the id of its raw bytes (no
// filter applies to it), so the file need not be read a second time.
std::optional<std::string> computed_content_id(git_repository* repo, git_diff* fresh, const std::string& path) {
    const std::optional<std::size_t> at = find_delta(fresh, path);
    if (!at) return std::nullopt;
    const git_diff_delta* delta = git_diff_get_delta(fresh, *at);
    if (!(delta->new_file.flags & GIT_DIFF_FLAG_VALID_ID) || git_oid_is_zero(&delta->new_file.id) ||
        delta->new_file.mode != GIT_FILEMODE_BLOB && delta->new_file.mode != GIT_FILEMODE_BLOB_EXECUTABLE)
        return std::nullopt;
    git_filter_list* filters = nullptr;
    if (git_filter_list_load(&filters, repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    if (filters != nullptr) {
        git_filter_list_free(filters);
        return std::nullopt;
    }
    return std::string(git_oid_tostr_s(&delta->new_file.id));
}

std::expected<void, ErrorChain> check_shown_content(git_repository* repo, const std::string& path,
                                                    const std::optional<std::string>& shown, git_diff* fresh) {
    if (!shown) return {};
    if (const auto computed = computed_content_id(repo, fresh, path)) {
        if (*computed != *shown) return changed_since_shown();
        return {};
    }
    auto file = work_tree_file(repo, path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto now = file_content_id(*file);
    if (!now) return std::unexpected(std::move(now.error()).with_context(fmt::format("read {}", path)));
    if (*now != *shown) return changed_since_shown();
    return {};
}

}  // namespace

std::expected<void, ErrorChain> discard_path(const std::filesystem::path& repo_path, const std::string& path,
                                             const ShownFile& shown) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    // Held from the check to the discard, so nothing of another program slips in between.
    auto transaction = IndexTransaction::begin(repo->get());
    if (!transaction)
        return std::unexpected(std::move(transaction.error()).with_context(fmt::format("git restore {}", path)));
    // A submodule is refused as such whatever was shown.
    if (const git_index_entry* entry = git_index_get_bypath(transaction->index(), path.c_str(), 0);
        entry && entry->mode == GIT_FILEMODE_COMMIT)
        return discard_checked_path(repo->get(), *transaction, path);
    auto fresh = file_diff(repo->get(), path, HunkDiffRequest{DiffSide::WorkTree, true});
    if (!fresh) return library_failure(fresh.error(), fmt::format("git restore {}", path));
    const std::optional<FileDiff> now = fresh_file_diff(repo->get(), fresh->get(), path, false);
    if (file_identity(now.value_or(FileDiff{})) != shown.identity) return changed_since_shown();
    if (auto same = check_shown_content(repo->get(), path, shown.content, fresh->get()); !same) return same;
    return naming_failing_filter(discard_checked_path(repo->get(), *transaction, path));
}

}  // namespace tarvel
