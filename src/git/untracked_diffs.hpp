#pragma once
// Diffs of untracked files made from their bytes. libgit2 loads the attributes and filters of
// every file it reads anew, which made a work tree with tens of thousands of new files take
// minutes to load; where nothing can filter them, the bytes are the content, and the diff is made
// here as libgit2 prints it, on several threads.

#include "git/snapshot_diffs.hpp"

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvel {

// Whether nothing but a .gitattributes in a work-tree folder could make libgit2 read `repo`'s
// untracked files differently from their bytes: no attributes file of the system, the user, the
// configuration, the git directory or the index, no filter from the configuration, file modes
// and links taken as they are, ids written at their default length.
bool untracked_bytes_unfiltered(git_repository* repo, git_index* index);

// An untracked file with the mode and size the work-tree scan found.
struct UntrackedFile {
    std::string path;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
};

// The untracked files of `diff` (a work-tree diff made without their content): folders (nested
// repositories) have no diff, as in libgit2's.
std::vector<UntrackedFile> untracked_files(git_diff* diff);
std::vector<std::string> untracked_paths(const std::vector<UntrackedFile>& files);

// Each file's diff as libgit2 prints an untracked file's with `max_size` as its size limit; a
// file over it is unread and stamped. Files gone or unreadable meanwhile give none.
std::vector<CollectedDiff> untracked_file_diffs(const std::filesystem::path& root, const std::vector<UntrackedFile>& files,
                                                std::uint64_t max_size);

}  // namespace tarvel
