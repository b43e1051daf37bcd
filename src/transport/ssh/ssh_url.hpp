#pragma once
// The parts of an absolute URL that an SSH remote may use, read by the WHATWG URL rules for a
// scheme that is not special ("ssh" and its aliases are not).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

struct SshUrlParts {
    std::string scheme;  // lower-cased
    std::string username;  // as written (still percent-encoded)
    bool has_password = false;  // a non-empty password
    std::optional<std::string> host;  // IPv6 literals in brackets, serialised; absent without authority
    std::optional<std::uint16_t> port;  // absent when the URL names none
    std::string path;  // dot segments resolved; empty when the URL has none
    bool has_query = false;
    bool has_fragment = false;
};

// Fails (with a short reason) where a WHATWG parser would.
std::expected<SshUrlParts, std::string> parse_ssh_url_parts(std::string_view text);

}  // namespace tarvel
