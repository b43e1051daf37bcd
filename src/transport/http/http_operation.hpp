#pragma once
// One libgit2 fetch or push over smart HTTP: its URL, credential scope, deadline and credentials,
// and the requests it sends: the reference listing (GET .../info/refs?service=...) and the service
// exchange (POST .../<service>). A 401 is answered once per operation with credentials from the
// scope's helpers.

#include "git/error_chain.hpp"
#include "transport/http/credential_helpers.hpp"
#include "transport/http/credential_scope.hpp"
#include "transport/http/http_limits.hpp"

#include "vesk_net/http.hpp"
#include "vesk_net/url.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

struct HttpOperation {
    HttpOperation(std::string url, vesk_net::Url request_url, CredentialScope scope,
                  std::chrono::steady_clock::time_point deadline,
                  std::shared_ptr<const vesk_net::http::BlockingClient> client, HttpLimits limits)
        : url(std::move(url)),
          request_url(std::move(request_url)),
          scope(std::move(scope)),
          deadline(deadline),
          client(std::move(client)),
          limits(limits) {}

    std::string url;  // as libgit2 passed it to the first action
    vesk_net::Url request_url;  // parsed, without its user name
    CredentialScope scope;
    std::optional<HttpCredentials> credentials;
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<const vesk_net::http::BlockingClient> client;
    HttpLimits limits;
    bool auth_tried = false;
    bool credentials_stored = false;  // the helpers were told the credentials worked
    std::mutex lock;  // held for the whole of each request
};

// The time left until the operation's deadline; "Git HTTP operation timed out" when none is left.
std::expected<std::chrono::milliseconds, LibraryError> remaining_http_time(const HttpOperation& operation);

// GET of the listing for `service` ("git-upload-pack" or "git-receive-pack").
std::expected<vesk_net::http::Response, LibraryError> send_listing_request(HttpOperation& operation,
                                                                           std::string_view service);
// POST of `body` to the service.
std::expected<vesk_net::http::Response, LibraryError> send_service_request(HttpOperation& operation,
                                                                           std::string_view service,
                                                                           std::shared_ptr<const std::string> body);

// The part of a Content-Type value before its first ';', as it stands.
std::string_view media_type_of(std::string_view content_type);

// The request URL's path for the listing or the service: trailing '/' dropped, then the suffix.
std::string smart_request_path(std::string_view repository_path, std::string_view suffix);

}  // namespace tarvel
