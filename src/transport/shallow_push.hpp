#pragma once
// A push from a shallow clone. libgit2 1.5.1 walks the commits to send down from the new tips until
// the remote's tips stop it, and some way past them; near the cut that walk reaches parents that are
// not here and fails with "object not found", and its fast-forward check does the same. So the push
// goes with a forced refspec and the fast-forward is checked here, down to the cut; and a push whose
// walk could reach the cut is refused before anything is sent.

#include "git/error_chain.hpp"
#include "git/shallow_cut.hpp"

#include <git2.h>

#include <expected>
#include <span>

namespace tarvel {

// What a push libgit2 cannot pack from the clone is refused with.
inline constexpr const char* shallow_push_refusal =
    "this repository is shallow and its history ends too close to the pushed commits to pack them here; "
    "push with git push";

// Run once the remote's references are listed (`remote` is connected) and before anything is sent.
std::expected<void, ErrorChain> check_shallow_push(git_repository* repo, const ShallowCut& cut, git_remote* remote,
                                                   std::span<const git_push_update* const> updates);

}  // namespace tarvel
