#pragma once
// Configured remotes read from one configuration snapshot, giving what git_remote_list and
// git_remote_lookup give. libgit2 1.5.1 leaks about 20 KiB for every configuration entry that its
// internal regexes scan in those two calls; the loader, which runs at every reload, uses this
// instead so memory does not grow with every reload.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct git_config;

namespace tarvel {

struct ConfiguredRemote {
    std::string name;
    std::optional<std::string> url;  // fetch URL after url.<base>.insteadOf; absent when unset or empty
    // Where a push goes, as git picks it: pushurl after insteadOf, else the url after
    // pushInsteadOf (or insteadOf when no pushInsteadOf matches); absent when neither is set.
    std::optional<std::string> push_url;
    std::vector<std::string> fetch_refspecs;  // as configured, each one valid
    std::vector<std::string> push_refspecs;   // remote.<name>.push, as configured, each one valid
};

class RemoteConfig {
public:
    // `config` should be a snapshot; it is read once and not kept.
    static RemoteConfig read(git_config* config);

    // Remote names with a url or pushurl key, sorted and unique (git_remote_list).
    const std::vector<std::string>& names() const { return names_; }

    // The remote as git_remote_lookup would load it, or nullptr where that lookup fails (no such
    // remote, an invalid name or refspec, an unreadable prune setting).
    const ConfiguredRemote* find(std::string_view name) const;

private:
    std::vector<std::string> names_;
    std::vector<ConfiguredRemote> remotes_;  // the names that load, in name order
};

}  // namespace tarvel
