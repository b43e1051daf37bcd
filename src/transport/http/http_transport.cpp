#include "transport/http/http_transport.hpp"

#include "transport/http/credential_scope.hpp"
#include "transport/http/http_client_config.hpp"
#include "transport/http/http_limits.hpp"
#include "transport/http/http_subtransport.hpp"
#include "transport/network_context.hpp"

#include <git2.h>

#include <string>

namespace tarvel {

std::expected<TransportHandle, LibraryError> http_transport_factory(git_remote* owner) {
    auto config = network_repository_config();
    if (!config) return std::unexpected(config.error());
    HttpLimits limits = http_limits();
    // Fetch and push reach an unnamed remote; the name they publish keys remote.<name>.proxy.
    const char* own_name = owner ? git_remote_name(owner) : nullptr;
    const std::string name = network_remote_name().value_or(own_name ? own_name : "");
    const char* url = owner ? git_remote_url(owner) : nullptr;
    auto client = build_http_client(config->get(), limits, name, url ? url : "");
    if (!client) return std::unexpected(client.error());
    auto scopes = build_credential_scopes(owner, config->get());
    if (!scopes) return std::unexpected(scopes.error());
    return stateless_smart_transport(
        owner, std::make_unique<HttpSubtransport>(std::move(*scopes), std::move(*client), limits));
}

}  // namespace tarvel
