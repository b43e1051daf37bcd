/*
 * Finds renames staged in the index by running rename detection on a HEAD-to-index diff, depending
 * on the repository's rename settings. find_staged_renames changes the diff it is given.
 * show_staged_renames expects the diff map to already hold each new path's staged diff and copies
 * it under the old path. staged_rename_target builds its own HEAD-to-index diff to answer for a
 * single path.
 */
#include "git/staged_renames.hpp"

#include "git/git_handles.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_diffs.hpp"
#include "git/text.hpp"

namespace tarvel {

namespace {

bool renames_wanted(git_repository* repo) {
    const auto config = config_snapshot(repo);
    // Without a readable config snapshot, renames count as on.
    if (!config) return true;
    for (const char* key : {"status.renames", "diff.renames"}) {
        int value = 0;
        // A boolean value decides at once, and status.renames is read before diff.renames, so it
        // wins.
        if (git_config_get_bool(&value, config->get(), key) == 0) return value != 0;
        // "copies" (or "copy") also means renames for git.
        git_config_entry* entry = nullptr;
        // A key that is set but is not a boolean still turns renames on.
        if (git_config_get_entry(&entry, config->get(), key) == 0) {
            git_config_entry_free(entry);
            return true;
        }
    }
    // Clears the errors left by the failed lookups; with neither key set, renames are on.
    git_error_clear();
    return true;
}

}  // namespace

std::vector<StagedRename> find_staged_renames(git_repository* repo, git_diff* head_to_index) {
    std::vector<StagedRename> renames;
    if (!renames_wanted(repo)) return renames;
    git_diff_find_options options;
    git_diff_find_options_init(&options, GIT_DIFF_FIND_OPTIONS_VERSION);
    options.flags = GIT_DIFF_FIND_RENAMES;
    // If detection fails, the error is cleared and no renames are given.
    if (git_diff_find_similar(head_to_index, &options) != 0) {
        git_error_clear();
        return renames;
    }
    for (std::size_t i = 0; i < git_diff_num_deltas(head_to_index); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(head_to_index, i);
        if (delta->status != GIT_DELTA_RENAMED || !delta->old_file.path || !delta->new_file.path) continue;
        renames.push_back({delta->old_file.path, delta->new_file.path});
    }
    return renames;
}

void show_staged_renames(const std::vector<StagedRename>& renames, RepoSnapshot& snapshot, DiffMap& diff_map) {
    for (const StagedRename& rename : renames) {
        // A rename whose new path has no staged diff in the map is skipped.
        const auto added = diff_map.find(DiffKey{utf8_lossy(rename.new_path), true});
        if (added == diff_map.end()) continue;
        // Copied, so the entry under the new path keeps its own diff.
        FileDiff shown = added->second;
        shown.previous_path = utf8_lossy(rename.old_path);
        std::uint32_t additions = 0;
        std::uint32_t deletions = 0;
        for (const DiffLine& line : shown.lines) {
            if (line.kind == DiffLineKind::Added) ++additions;
            else if (line.kind == DiffLineKind::Deleted) ++deletions;
        }
        // For example, 3 added and 1 deleted lines give the old path's staged entry the counts 3
        // and 1.
        set_entry_line_counts(snapshot.staged, rename.old_path, additions, deletions);
        // Replaces any staged diff already stored under the old path.
        diff_map.insert_or_assign(DiffKey{rename.old_path, true}, std::move(shown));
    }
}

std::optional<std::string> staged_rename_target(git_repository* repo, git_index* index, const std::string& path) {
    auto commit = head_commit(repo);
    // With no HEAD commit there is nothing to compare against, so there is no rename.
    if (!commit) return std::nullopt;
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit->get()) != 0) return std::nullopt;
    const TreeHandle tree(raw_tree);
    const git_diff_options options = staged_diff_options();
    git_diff* raw = nullptr;
    if (git_diff_tree_to_index(&raw, repo, tree.get(), index, &options) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const DiffHandle diff(raw);
    // Only an exact match of the old path counts, and the first match wins.
    for (const StagedRename& rename : find_staged_renames(repo, diff.get()))
        if (rename.old_path == path) return rename.new_path;
    return std::nullopt;
}

}  // namespace tarvel
