#pragma once
// Which work tree holds a branch, as git asks before it lets a fetch move one: the branch that a
// work tree's HEAD names, or that a work tree is rebasing or bisecting on a detached HEAD.

#include <git2.h>

#include <optional>
#include <string>

namespace tarvel {

// The path git shows for the work tree (the main one or a linked one) that holds `refname`
// ("refs/heads/main"); absent when none does. A bare main repository holds no branch.
std::optional<std::string> work_tree_holding_branch(git_repository* repo, const std::string& refname);

}  // namespace tarvel
