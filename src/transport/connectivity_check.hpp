#pragma once
// git's check_connected, run after a fetch's download and before any reference is written: what the
// new tips reach must be here, down to the history the existing references already reach. A server
// that sends a commit without its tree or parents would otherwise leave references to a broken
// history.

#include "git/error_chain.hpp"

#include <git2.h>

#include <expected>
#include <set>
#include <span>
#include <string>

namespace tarvel {

// Walks every tip (a commit, a tag, a tree or a blob) down to what the repository's references
// reach, and checks each new commit's parents and tree, the trees' entries and the tags' targets.
// The failure names the first object found missing. `packs_before` are the pack files from before
// the download (see `pack_files`). In a shallow clone the walk stops at the cut, whose commits have
// no parents here.
std::expected<void, ErrorChain> check_connected(git_repository* repo, std::span<const git_oid> tips,
                                                const std::set<std::string>& packs_before);

// The pack files of the object store, to tell afterwards which ones a download added.
std::set<std::string> pack_files(git_repository* repo);

// Removes the packs added since `before` that hold one of `tips`: what a download that failed the
// check brought. libgit2 never asks a server again for an object it has, so a kept tip without its
// history would fail every later fetch.
void discard_new_packs(git_repository* repo, const std::set<std::string>& before, std::span<const git_oid> tips);

}  // namespace tarvel
