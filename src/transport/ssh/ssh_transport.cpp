#include "transport/ssh/ssh_transport.hpp"

#include "transport/error_handover.hpp"
#include "transport/network_context.hpp"

namespace tarvel {

// Placeholder until the SSH transport exists: takes the configuration snapshot like the real one,
// then refuses cleanly instead of reaching the network.
std::expected<TransportHandle, LibraryError> ssh_transport_factory(git_remote*) {
    auto config = network_repository_config();
    if (!config) return std::unexpected(config.error());
    return std::unexpected(program_failure("SSH: transport not available in this build"));
}

}  // namespace tarvel
