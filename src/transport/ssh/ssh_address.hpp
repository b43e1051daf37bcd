#pragma once
// Where an SSH remote points: the address forms libgit2 hands the SSH transport (ssh://, git+ssh://,
// ssh+git:// URLs and scp-like "user@host:path"), the user to log in as, and the remote command.

#include "git/error_chain.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

struct SshTarget {
    std::string host;  // brackets removed
    std::string user;
    std::string path;  // as the remote command receives it
    std::uint16_t port = 22;
    bool port_given = false;  // the address named the port: ~/.ssh/config's Port does not apply
    std::vector<std::filesystem::path> identity_files;  // from ~/.ssh/config: agent keys to try first

    bool operator==(const SshTarget& other) const {
        return host == other.host && user == other.user && path == other.path && port == other.port;
    }
};

// The address as written, before a user is chosen: the user may be empty.
std::expected<SshTarget, ErrorChain> parse_ssh_address(std::string_view address);

// Fills an empty user from `default_user` (credential.username) when that is non-empty, else from
// USER, else USERNAME (set and valid text, even when empty); then checks the target's fields.
std::expected<SshTarget, ErrorChain> complete_ssh_target(SshTarget target,
                                                         const std::optional<std::string>& default_user);

// Percent escapes decoded; the result must be UTF-8.
std::expected<std::string, ErrorChain> percent_decode_ssh(std::string_view text);

// "git-upload-pack '<path>'" and the like.
std::string ssh_remote_command(std::string_view service_name, std::string_view path);

}  // namespace tarvel
