#pragma once
// Entry of the program's SSH transport, registered for "ssh", "git+ssh" and "ssh+git" (libgit2
// also routes scp-like "host:path" addresses here).
//
// What the SSH transport provides (replacing the placeholder in ssh_transport.cpp):
// - ssh_transport_factory: runs on the thread of the libgit2 fetch or push; takes the
//   configuration snapshot with network_repository_config() first and returns
//   stateful_smart_transport(owner, its SmartSubtransport), or the failure that libgit2 reports
//   (message, class, code; the SSH transport's own carry no class and the generic code).

#include "git/error_chain.hpp"
#include "transport/smart_subtransport.hpp"

#include <expected>

namespace tarvel {

std::expected<TransportHandle, LibraryError> ssh_transport_factory(git_remote* owner);

}  // namespace tarvel
