// Feeds arbitrary known_hosts text to the trust decision, for a host name and port taken from the
// input: nothing may crash, every refusal says why, and a key revoked on a later line is refused
// whatever came before it.
#include "transport/ssh/known_hosts.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Aborts naming the line of the check that failed.
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

constexpr std::string_view keys[] = {
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKKTmMLpJy3JyKed77yCKEtH7ttX7dcSg9zWXjHQfmhs",
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBFxnBsJD8PbnyvK1UE6g053WSbDUKEkqmMgY1RE8EBY3R4GUN3rkCQlczPZ8najmwrrVxhISwzEQ6LbYyd9OmCg=",
};

}  // namespace

// Input: a byte choosing key and port, the host name up to the first line break, then the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choice = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto end = rest.find('\n');
    std::string_view host = rest.substr(0, end);
    std::string_view text = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::uint16_t port = (choice & 2) ? 22 : static_cast<std::uint16_t>(2200 + (choice >> 2));
    const std::string_view key_line = keys[choice & 1];
    const auto space = key_line.find(' ');
    static const auto parsed0 = tarvel::parse_ssh_public_key_base64(keys[0].substr(keys[0].find(' ') + 1));
    static const auto parsed1 = tarvel::parse_ssh_public_key_base64(keys[1].substr(keys[1].find(' ') + 1));
    require(parsed0.has_value() && parsed1.has_value());
    const tarvel::SshPublicKey& key = (choice & 1) ? *parsed1 : *parsed0;
    require(key.type == key_line.substr(0, space));

    tarvel::known_hosts_name(host, port);
    auto verdict = tarvel::check_known_hosts_text(text, host, port, key);
    if (!verdict) require(!verdict.error().outermost_text().empty());
    auto again = tarvel::check_known_hosts_text(text, host, port, key);
    require(again.has_value() == verdict.has_value());

    std::string revoked(text);
    if (!revoked.empty() && revoked.back() != '\n') revoked += '\n';
    revoked += "@revoked * " + std::string(key_line) + "\n";
    auto refused = tarvel::check_known_hosts_text(revoked, host, port, key);
    require(!refused.has_value() && !refused.error().outermost_text().empty());
    return 0;
}
