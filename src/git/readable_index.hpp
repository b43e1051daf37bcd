#pragma once
// The one way in to the index for every operation: the file is checked as git reads it before
// libgit2 opens it, a layout git reads but libgit2 refuses is handed over as the whole index it
// stands for, and a written index ends as index.skipHash asks.

#include "git/error_chain.hpp"
#include "git/git_handles.hpp"

#include <expected>
#include <filesystem>

namespace tarvel {

// Refuses a damaged index of `repo` in git's words; where git reads what libgit2 cannot (a zero
// checksum, a split index), makes the repository's index the whole index it stands for.
std::expected<void, ErrorChain> attach_readable_index(git_repository* repo);

// `attach_readable_index`, and the index read now: one the library refuses for its checksum alone,
// which git does not check, is handed over whole as well.
std::expected<void, ErrorChain> load_readable_index(git_repository* repo);

// The repository's index, read as `load_readable_index` reads it: the way in for code that reads
// the index outside an `IndexTransaction`.
std::expected<IndexHandle, ErrorChain> repository_index(git_repository* repo);

// Opens the index at `index_file` through a whole copy of it at `copy`, which the returned index
// then reads and writes; refused in git's words when the index is damaged.
std::expected<IndexHandle, ErrorChain> open_index_copy(const std::filesystem::path& index_file,
                                                       const std::filesystem::path& copy);

// Reads `index` (opened by `open_index_copy`) again from its file, which a git hook may have
// written in a layout libgit2 cannot read.
std::expected<void, ErrorChain> reread_index_copy(git_index* index, const std::filesystem::path& copy);

// Whether an index written for `repo` ends in zeros instead of its checksum: index.skipHash,
// which feature.manyFiles turns on unless it is set, as in git.
bool index_skips_hash(git_repository* repo);

// Replaces the checksum at the end of the index file `file` by zeros.
std::expected<void, ErrorChain> clear_index_checksum(const std::filesystem::path& file);

}  // namespace tarvel
