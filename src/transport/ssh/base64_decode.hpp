#pragma once
// Standard Base64 (RFC 4648 alphabet with '=' padding), as known_hosts writes keys and hashes.

#include <expected>
#include <string>
#include <string_view>

namespace tarvel {

// Fails on a character outside the alphabet, misplaced padding or a length that is not whole.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace tarvel
