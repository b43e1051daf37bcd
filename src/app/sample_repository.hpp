#pragma once
// The built-in demonstration repository: a fixed snapshot and its diffs, made in memory, that shows
// every kind of row the screens can paint.

#include "git/repo_snapshot.hpp"
#include "git/snapshot_loader.hpp"

#include <cstdint>
#include <string_view>

namespace tarvel {

// The whole data set with its history lanes, in the form a load hands over; reads nothing outside
// the program and cannot fail.
LoadedSnapshot build_sample_repository();

ChangeEntry sample_change(std::string_view path, ChangeArea area, ChangeKind kind, std::uint32_t additions,
                          std::uint32_t deletions);

// The parsed patch of `path`, with the syntax token taken from the path.
FileDiff sample_file_diff(std::string_view path, std::string_view patch);

DiffKey staged_diff_key(std::string_view path);
DiffKey worktree_diff_key(std::string_view path);

}  // namespace tarvel
