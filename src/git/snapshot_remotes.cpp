#include "git/snapshot_remotes.hpp"

#include "git/text.hpp"

namespace tarvel {

void read_remotes(const RemoteConfig& remotes, RepoSnapshot& snapshot) {
    for (const std::string& name : remotes.names()) {
        if (!is_valid_utf8(name)) continue;
        const ConfiguredRemote* remote = remotes.find(name);
        if (!remote) continue;
        snapshot.remotes.push_back({name, remote->url && is_valid_utf8(*remote->url) ? *remote->url : ""});
    }
}

}  // namespace tarvel
