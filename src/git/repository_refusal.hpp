#pragma once
// Why a repository cannot be opened, in git's words where git has them. libgit2's own errors
// for these cases read as "not found" (an owner check) or name its parser's state; the user needs
// to know what git would say, and what to change.

#include "git/error_chain.hpp"

#include <filesystem>
#include <optional>

namespace tarvel {

// For a search from `start` that found no repository: a `.git` folder at or above it that git
// would not take as one either, for a HEAD that is missing or holds neither a reference nor an id.
std::optional<ErrorChain> refused_before_discovery(const std::filesystem::path& start);

// For the repository with git directory `git_dir` and work tree `work_tree` (empty when bare)
// that libgit2 failed to open with `library`: owned by another user, a configuration that cannot
// be parsed, or an extension this program does not know.
std::optional<ErrorChain> refused_after_discovery(const std::filesystem::path& git_dir,
                                                  const std::filesystem::path& work_tree, const ErrorChain& library);

// A HEAD that libgit2 opens but git refuses the whole repository for (garbage in place of a
// reference or an id).
std::optional<ErrorChain> refused_head(const std::filesystem::path& git_dir);

}  // namespace tarvel
