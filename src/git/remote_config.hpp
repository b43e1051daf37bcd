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
    // The last url after url.<base>.insteadOf, as libgit2 reads it; absent when unset or empty.
    std::optional<std::string> url;
    // Every url line after insteadOf, in the configuration's order; git fetches from the first.
    std::vector<std::string> urls;
    // Where a push goes, as git picks them, to each in turn: every pushurl after insteadOf; else the
    // urls that pushInsteadOf rewrites, rewritten; else every url. Empty when neither is set.
    std::vector<std::string> push_urls;
    std::vector<std::string> fetch_refspecs;  // as configured, each one valid; negative ones apart
    // The sources of the negative fetch refspecs ("^refs/heads/skip" gives "refs/heads/skip"), which
    // libgit2 1.5.1 cannot parse: a remote reference they name is not fetched.
    std::vector<std::string> negative_fetch_refspecs;
    std::vector<std::string> push_refspecs;   // remote.<name>.push, as configured, each one valid
};

// Whether a negative refspec of `remote` names the remote reference `name`, as git matches them: a
// pattern by its parts before and after "*", any other by the whole name.
bool omitted_by_negative_refspec(const ConfiguredRemote& remote, std::string_view name);

class RemoteConfig {
public:
    // `config` should be a snapshot; it is read once and not kept.
    static RemoteConfig read(git_config* config);

    // Remote names with a url or pushurl key, sorted and unique (git_remote_list).
    const std::vector<std::string>& names() const { return names_; }

    // The remote as git_remote_lookup would load it, or nullptr where that lookup fails (no such
    // remote, an invalid name or refspec, an unreadable prune setting). Unlike that lookup, a
    // remote with negative fetch refspecs loads, as in git.
    const ConfiguredRemote* find(std::string_view name) const;

private:
    std::vector<std::string> names_;
    std::vector<ConfiguredRemote> remotes_;  // the names that load, in name order
};

}  // namespace tarvel
