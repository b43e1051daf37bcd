#pragma once
// What the user's ~/.ssh/config says of one host, read as OpenSSH reads it: Host blocks whose
// patterns (with "*", "?" and "!") match the name as written, Match blocks on host, originalhost,
// user, localuser and all, and Include of files or glob patterns; the first value obtained for a
// keyword wins. HostName (with %h), Port, User and IdentityFile are used; ProxyCommand, ProxyJump
// and Match exec are refused in plain words where they apply, since Tarvel's client cannot follow
// them.

#include "git/error_chain.hpp"
#include "transport/ssh/ssh_address.hpp"
#include "transport/ssh/ssh_agent.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct SshHostSettings {
    std::optional<std::string> host_name;
    std::optional<std::uint16_t> port;
    std::optional<std::string> user;
    std::vector<std::filesystem::path> identity_files;  // "~" and %d, %h, %u, %r expanded
};

// `host` is the name as the address wrote it; `user` the one it named (empty when none), for Match
// user and %r. A missing file reads as empty.
std::expected<SshHostSettings, ErrorChain> read_ssh_config(const std::filesystem::path& file, std::string_view host,
                                                           std::string_view user);

// HOME, else the password database's home directory.
std::optional<std::filesystem::path> ssh_home_directory();

// The address with what ~/.ssh/config says of its host: HostName, Port (unless the address gave
// one), User (unless it named one) and the IdentityFile list.
std::expected<SshTarget, ErrorChain> apply_ssh_config(SshTarget target);

// The agent's identities whose public key is one of the IdentityFile keys (read from the ".pub"
// beside each) come first, in the configured order; the others follow in the agent's order.
void prefer_configured_identities(std::vector<AgentIdentity>& identities,
                                  const std::vector<std::filesystem::path>& identity_files);

// OpenSSH's pattern match: "*" any run, "?" one character; case-insensitive for host names.
bool ssh_pattern_matches(std::string_view pattern, std::string_view text, bool ignore_case);
// A comma- or space-separated list with "!" negations: a negated match refuses the whole list.
bool ssh_pattern_list_matches(const std::vector<std::string>& patterns, std::string_view text, bool ignore_case);

}  // namespace tarvel
