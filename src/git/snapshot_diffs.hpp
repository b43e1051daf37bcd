#pragma once
// The change lists with both diffs of the snapshot: the work tree against the index (untracked
// files included) and the index against HEAD.

#include "git/repo_snapshot.hpp"
#include "git/snapshot_reading.hpp"

#include <git2/diff.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct git_repository;

namespace tarvel {

// Options of the work-tree and the staged diff the snapshot shows; an operation that recomputes a
// shown hunk starts from the same ones, so it finds the same hunk.
git_diff_options worktree_diff_options();
git_diff_options staged_diff_options();

// One file's diff of one side, made apart from the snapshot so that another thread can make it.
struct CollectedDiff {
    std::string path;
    FileDiff diff;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
};

// The parsed diff of every file `diff` prints, with its new and deleted flags and its counts.
std::vector<CollectedDiff> collected_diffs(git_diff* diff);
// The same without the untracked files, whose diffs are made from their bytes (untracked_diffs).
std::vector<CollectedDiff> collected_diffs_but_untracked(git_diff* diff);

// How a printed patch line of `origin` enters the patch text and the hash of its hunk's raw bytes.
void append_patch_line(std::string& text, char origin, std::string_view content);
void hash_patch_line(std::vector<std::uint64_t>& hunk_hashes, char origin, std::string_view content);
// One file's diff from its patch text; `status` is that of the path's first delta.
CollectedDiff collected_file(std::string path, std::string_view text, const std::vector<std::uint64_t>& hunk_hashes,
                             std::optional<git_delta_t> status);
// Work-tree files the diff did not read get their `unread_stamp`.
void mark_unread_files(git_repository* repo, git_diff* diff, std::vector<CollectedDiff>& files);
// Fills the matching entries' counts and moves the diffs into the map under (path, staged).
void add_collected_diffs(std::vector<CollectedDiff>& files, RepoSnapshot& snapshot, DiffMap& diff_map, bool staged);

// Turn one libgit2 diff into FileDiffs under (path, staged) or (path, not staged) and fill the
// matching entries' counts. Work-tree files the diff did not read get their `unread_stamp`.
void collect_staged_diffs(git_diff* diff, RepoSnapshot& snapshot, DiffMap& diff_map);
void collect_worktree_diffs(git_repository* repo, git_diff* diff, RepoSnapshot& snapshot, DiffMap& diff_map);

// Sets the counts on the first entry of `entries` with `path`; false when there is none.
bool set_entry_line_counts(std::vector<ChangeEntry>& entries, std::string_view path, std::uint32_t additions,
                           std::uint32_t deletions);

struct WorkTreeSplit;

// Change lists and both diffs; a comparison that cannot be made is the failure. The work tree is
// compared in the groups of `split` (by default, split when it is large); the result is the same
// whatever the split.
PartRead read_changes(git_repository* repo, RepoSnapshot& snapshot, DiffMap& diff_map);
PartRead read_changes(git_repository* repo, RepoSnapshot& snapshot, DiffMap& diff_map, const WorkTreeSplit& split);

}  // namespace tarvel
