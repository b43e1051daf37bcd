#pragma once
// The remotes of the snapshot with their fetch URLs.

#include "git/remote_config.hpp"
#include "git/repo_snapshot.hpp"

namespace tarvel {

void read_remotes(const RemoteConfig& remotes, RepoSnapshot& snapshot);

}  // namespace tarvel
