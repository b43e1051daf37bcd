/*
 * Picks the remote name from the configured list. Only names that are valid UTF-8 count, a
 * requested name must be one of them, and otherwise "origin" or the first name in remotes.names()
 * order is chosen.
 */
#include "transport/remote_choice.hpp"

#include "git/git_handles.hpp"
#include "git/repository_access.hpp"
#include "git/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tarvel {

// The names come from the leak-free configuration reader: git_remote_list scans the whole
// configuration with a regex that loses memory at every entry.
std::expected<std::string, ErrorChain> choose_remote(const RemoteConfig& remotes,
                                                     const std::optional<std::string>& requested) {
    std::vector<std::string> names;
    for (const std::string& name : remotes.names())
        if (is_valid_utf8(name.c_str())) names.push_back(name);

    const auto has = [&](const std::string& name) { return std::ranges::find(names, name) != names.end(); };
    if (requested) {
        if (has(*requested)) return *requested;
        return std::unexpected(ErrorChain::message(fmt::format("no remote named {}", *requested)));
    }
    if (has("origin")) return std::string("origin");
    if (!names.empty()) return names.front();
    return std::unexpected(ErrorChain::message("no remotes configured"));
}

std::expected<std::string, ErrorChain> choose_remote(git_repository* repo,
                                                     const std::optional<std::string>& requested) {
    // A failure to take the configuration snapshot is returned unchanged.
    const auto config = config_snapshot(repo);
    if (!config) return std::unexpected(config.error());
    return choose_remote(RemoteConfig::read(config->get()), requested);
}

}  // namespace tarvel
