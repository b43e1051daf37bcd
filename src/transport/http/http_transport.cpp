#include "transport/http/http_transport.hpp"

#include "transport/network_context.hpp"

#include <git2.h>

namespace tarvel {

// Placeholder until the HTTP transport exists: takes the configuration snapshot like the real
// one, then refuses cleanly instead of reaching the network.
std::expected<TransportHandle, LibraryError> http_transport_factory(git_remote*) {
    auto config = network_repository_config();
    if (!config) return std::unexpected(config.error());
    return std::unexpected(LibraryError{"Git HTTP transport not available in this build", GIT_ERROR_NET, GIT_ERROR});
}

}  // namespace tarvel
