#pragma once
// The stateless-RPC subtransport of one smart-HTTP fetch or push: the first action starts the
// operation (URL checks, the matching credential scope, the deadline); a listing action sends its
// request at once, a service action returns a stream that sends at its first read.

#include "transport/http/credential_scope.hpp"
#include "transport/http/http_limits.hpp"
#include "transport/http/http_operation.hpp"
#include "transport/smart_subtransport.hpp"

#include "vesk_net/http.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace tarvel {

class HttpSubtransport : public SmartSubtransport {
public:
    HttpSubtransport(std::vector<CredentialScope> scopes, vesk_net::http::BlockingClient client, HttpLimits limits);

    std::expected<std::unique_ptr<TransportStream>, LibraryError> action(std::string_view url,
                                                                         SmartService service) override;
    // Nothing to close: the operation lives until libgit2 frees the subtransport.
    std::expected<void, LibraryError> close() override { return {}; }

private:
    std::expected<std::shared_ptr<HttpOperation>, LibraryError> operation_for(std::string_view url);
    std::expected<std::shared_ptr<HttpOperation>, LibraryError> start_operation(std::string_view url);

    std::vector<CredentialScope> scopes_;
    std::shared_ptr<const vesk_net::http::BlockingClient> client_;
    HttpLimits limits_;
    std::mutex slot_lock_;  // held for the whole of each action
    std::shared_ptr<HttpOperation> operation_;
};

// "git-upload-pack" or "git-receive-pack".
std::string_view smart_service_name(SmartService service);

}  // namespace tarvel
