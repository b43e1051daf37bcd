#pragma once
// Entry of the program's smart-HTTP transport, registered for "http" and "https".
//
// http_transport_factory runs on the thread of the libgit2 fetch or push: it takes the published
// configuration snapshot, builds the operation's HTTP client and credential scopes, and returns a
// stateless smart transport over an HttpSubtransport, or the failure that libgit2 reports
// (message, class, code; the HTTP transport's own carry class Net).

#include "git/error_chain.hpp"
#include "transport/smart_subtransport.hpp"

#include <expected>

namespace tarvel {

std::expected<TransportHandle, LibraryError> http_transport_factory(git_remote* owner);

}  // namespace tarvel
