#pragma once
// Line counts of work-tree files too large for their text to be shown. Their diff is not read at
// every load, but their rows still count the lines git's numstat counts: a new file's lines, or
// the added and deleted lines against the index.

#include "git/snapshot_diffs.hpp"

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tarvel {

// The lines of a new file as git counts them (a last line without a line feed counts); zero for
// content git takes for binary (a NUL in its first 8000 bytes). Read in pieces, never whole.
std::uint32_t new_file_lines(const std::filesystem::path& file);

// Fills the counts of the files of `files` that were over the size limit: new files from their
// lines, changed files from a diff of them alone against `index`, without the size limit.
void count_lines_of_large_files(git_repository* repo, git_index* index, std::vector<CollectedDiff>& files);

}  // namespace tarvel
