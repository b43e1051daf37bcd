#pragma once
// git's pre-push hook: run once the remote's references are known and before anything is sent, with
// the remote's name and push URL as arguments and one line per reference to update on its standard
// input. A hook that refuses stops the push.

#include "git/error_chain.hpp"

#include <git2.h>

#include <expected>
#include <span>
#include <string>

namespace tarvel {

// The hook's input for the updates about to be sent, as git writes it: "<local ref> <local id>
// <remote ref> <remote id>" per line, the remote id 40 zeros for a new reference. An update that
// changes nothing, or that the remote would refuse as not a fast-forward, is left out, as in git.
std::string pre_push_input(git_repository* repo, std::span<const git_push_update* const> updates);

// Runs the repository's pre-push hook, when it has one, for a push to `remote` at `url`.
std::expected<void, ErrorChain> run_pre_push_hook(git_repository* repo, const std::string& remote,
                                                  const std::string& url,
                                                  std::span<const git_push_update* const> updates);

}  // namespace tarvel
