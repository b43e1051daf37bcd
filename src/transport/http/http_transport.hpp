#pragma once
// Entry of the program's smart-HTTP transport, registered for "http" and "https".
//
// What the HTTP transport provides (replacing the placeholder in http_transport.cpp):
// - http_transport_factory: runs on the thread of the libgit2 fetch or push; takes the
//   configuration snapshot with network_repository_config() first and returns
//   stateless_smart_transport(owner, its SmartSubtransport), or the failure that libgit2 reports
//   (message, class, code; the HTTP transport's own carry class Net).

#include "git/error_chain.hpp"
#include "transport/smart_subtransport.hpp"

#include <expected>

namespace tarvel {

std::expected<TransportHandle, LibraryError> http_transport_factory(git_remote* owner);

}  // namespace tarvel
