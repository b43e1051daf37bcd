#pragma once
// Trust in an SSH server's host key, decided by ~/.ssh/known_hosts alone: "@revoked" lines refuse
// a key for every host, plain and hashed ("|1|salt|hash") host names trust it, and a different key
// of the same type for the host is refused as changed. The file is only read, never written.

#include "git/error_chain.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// A public key in the SSH wire form (the Base64-decoded text of a known_hosts key field).
struct SshPublicKey {
    std::string type;  // the algorithm name inside the blob, e.g. "ssh-ed25519"
    std::string blob;

    bool operator==(const SshPublicKey&) const = default;
};

// The blob's first field names its algorithm; anything else fails with a parser message.
std::expected<SshPublicKey, ErrorChain> parse_ssh_public_key_blob(std::string blob);
std::expected<SshPublicKey, ErrorChain> parse_ssh_public_key_base64(std::string_view text);

// The name known_hosts lists for a server: the host on port 22, else "[host]:port".
std::string known_hosts_name(std::string_view host, std::uint16_t port);

// Decides on `server_key` from the file's text.
std::expected<void, ErrorChain> check_known_hosts_text(std::string_view text, std::string_view host, std::uint16_t port,
                                                       const SshPublicKey& server_key);

// The key types (the blobs' algorithm names) that the trust lines of the file's text hold for the
// server, in the file's order; marker lines and keys that do not parse count for nothing.
std::vector<std::string> known_host_key_types(std::string_view text, std::string_view host, std::uint16_t port);

// The same, read from the file; nothing when it cannot be read (the host-key check refuses then).
std::vector<std::string> known_host_key_types_in_file(const std::filesystem::path& file, std::string_view host,
                                                      std::uint16_t port);

// `algorithms` (host-key signature algorithms, in order of preference) with those whose key type is
// in `known_types` first, as OpenSSH orders them: unchanged when the first one's type is known, else
// the known ones in their order, then the rest. An RSA key ("ssh-rsa") serves the rsa-sha2 names.
std::vector<std::string_view> order_host_key_algorithms(std::span<const std::string_view> algorithms,
                                                        std::span<const std::string> known_types);

// Reads the file (missing, unreadable or not UTF-8 refuses) and decides.
std::expected<void, ErrorChain> check_known_hosts_file(const std::filesystem::path& file, std::string_view host,
                                                       std::uint16_t port, const SshPublicKey& server_key);

}  // namespace tarvel
