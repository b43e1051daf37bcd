#pragma once
// What the index file on disk says about itself, read without libgit2: this libgit2 cannot read
// some layouts git writes today, and the user needs to know which one, and how to leave it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

// The signatures of the index's extensions, in file order; absent when the file is missing or not
// an index this reader understands (then libgit2 gives its own error).
std::optional<std::vector<std::string>> index_extensions(const std::filesystem::path& index_file);

// The refusal for an index or repository format this program cannot work on, naming the extension
// and the git command that turns it off; absent when the repository is one it can read.
std::optional<std::string> unreadable_format(const std::filesystem::path& git_dir,
                                             const std::filesystem::path& index_file);

}  // namespace tarvel
