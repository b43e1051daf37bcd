#pragma once
// Where a push of the current branch goes, chosen as git chooses it: the remote from
// branch.<name>.pushRemote, then remote.pushDefault, then the remote a fetch would use; on that
// remote, the branch the first matching push refspec (remote.<name>.push) names, else the branch of
// the same name.

#include "git/error_chain.hpp"
#include "git/remote_config.hpp"

#include <git2.h>

#include <expected>
#include <optional>
#include <string>

namespace tarvel {

struct PushDestination {
    std::string remote;       // the remote's name
    std::string destination;  // the full name of the remote's reference the branch goes to
    // push.autoSetupRemote for a branch without upstream: the upstream is set after the push.
    bool set_upstream = false;
    // push.followTags: the annotated tags the remote lacks on what it will hold go along.
    bool follow_tags = false;
    // push.default=matching: every branch of ours the remote has one of that name for goes.
    bool matching = false;
};

// `requested` is a remote named by the caller; it wins over the configured choice.
std::expected<PushDestination, ErrorChain> choose_push_destination(git_config* config, const RemoteConfig& remotes,
                                                                   const std::string& branch,
                                                                   const std::optional<std::string>& requested);

// Where the push of `branch` goes, as git's push settings say, when `remote` has no push refspec:
// push.default (simple when unset; git's refusals in git's words), push.autoSetupRemote,
// push.followTags, matching; and a refusal, naming the setting, of a mirror, which Tarvel cannot push.
// Without an upstream the branch goes to the branch of the same name.
std::expected<void, ErrorChain> apply_push_settings(git_config* config, const ConfiguredRemote& remote,
                                                    const std::string& branch, PushDestination& target);

// The remote's reference that `branch` goes to through `remote`'s push refspecs.
std::string push_destination_ref(const ConfiguredRemote& remote, const std::string& branch);

// The remote-tracking reference git moves after a push to `destination`: the one the first matching
// fetch refspec maps it to; absent when no fetch refspec maps it.
std::optional<std::string> tracking_ref_for(const ConfiguredRemote& remote, const std::string& destination);

}  // namespace tarvel
