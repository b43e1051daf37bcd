#pragma once
// git's hooks for commit, checkout and push, run as git runs them: from the hooks folder
// (core.hooksPath, else the hooks folder of the common git directory), only when executable, in the
// work tree with git's arguments, standard input and environment, standard error joined to the output.
// Each run is bounded in time and output; nothing it prints is shown uncleaned.

#include "git/error_chain.hpp"

#include <git2.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// What the environment of a commit hook carries beyond the repository's own place.
struct CommitHookContext {
    std::string index_file;  // the index being committed, as the hook is to name it
    const git_signature* author = nullptr;
};

// The hook's file when it would run; absent when there is none or it is not executable.
std::optional<std::string> hook_file(git_repository* repo, const std::string& name);

// Runs hook `name` when present, with `input` on its standard input. A hook that exits non-zero,
// cannot be started or passes its limits refuses: the failure names the hook and what it wanted
// (cleaned output) and the operation `refused`.
std::expected<void, ErrorChain> run_hook(git_repository* repo, const std::string& name,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<CommitHookContext>& commit, const std::string& refused,
                                         std::string_view input = {});

// The path a hook is given for a file in the git directory, as git gives it: relative to the work
// tree when the git directory is the work tree's ".git", else absolute.
std::string git_dir_path_for_hooks(git_repository* repo, const std::string& name);

}  // namespace tarvel
