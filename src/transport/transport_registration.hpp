#pragma once
// The program's own transports take over "http", "https", "ssh", "git+ssh" and "ssh+git" from the
// first fetch or push of the process on. Registration runs once; its result is remembered.

#include "git/error_chain.hpp"

#include <expected>
#include <optional>
#include <string>

namespace tarvel {

// Nothing when every scheme is registered, else the text of the first failure. Only the first call
// in the process registers; a caller arriving meanwhile waits for it.
std::optional<std::string> register_transports_once();

// "http", then "https"; stops at the first failure.
std::expected<void, LibraryError> register_http_transports();
// "ssh", then "git+ssh", then "ssh+git"; stops at the first failure.
std::expected<void, LibraryError> register_ssh_transports();

}  // namespace tarvel
