#pragma once
// Moving the work tree's tracked files from one tree to another so that a crash at any moment
// leaves every file whole: each new file is written beside the work tree and renamed into place.
// libgit2's own checkout rewrites files in place, so a kill during it leaves files cut short.

#include "git/error_chain.hpp"

#include <git2.h>

#include <expected>

namespace tarvel {

// Writes the files that differ between `from` and `to` (`to`'s versions; files only in `from` are
// removed) and, when `index` is given, puts `to`'s entries for them into it. The caller has made sure
// the switch overwrites no local change (a safe dry run); gitlinks are left alone.
// Refused with "{path} is beyond a symbolic link" before any file changes when a path to write or
// remove lies under a link.
std::expected<void, ErrorChain> switch_work_tree(git_repository* repo, git_index* index, git_tree* from, git_tree* to);

// The same refusal alone, for an operation that must know before it writes anything else.
std::expected<void, ErrorChain> check_work_tree_switch(git_repository* repo, git_tree* from, git_tree* to);

// Options for libgit2's own test that a checkout would overwrite no local change: a safe checkout
// that writes nothing, run before the switch.
git_checkout_options safe_checkout_dry_run();

}  // namespace tarvel
