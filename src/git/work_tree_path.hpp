#pragma once
// Where a repository-relative path lies in the work tree, refused when reaching it would leave the
// work tree: through a symbolic link of a leading component, or by a ".." component.

#include "git/error_chain.hpp"

#include <git2.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvel {

// The file's place under the work-tree root. Refusals read "{path} is beyond a symbolic link" (as
// git words it), "{path} is outside the work tree" and "repository has no work tree".
std::expected<std::filesystem::path, ErrorChain> work_tree_file(git_repository* repo, std::string_view path);

// `path` as git reads a path given from the work-tree root ("./a", "d/../a" name "a"), taken apart
// lexically; refused with "{path} is outside the work tree" when it leaves the root or is absolute.
std::expected<std::string, ErrorChain> normalized_repository_path(std::string_view path);

}  // namespace tarvel
