/*
 * Sends the two kinds of smart-HTTP request of one operation and checks their answers. Each
 * request is built from the operation's URL, its time left and any credentials, then sent through
 * the shared client. On the first 401 the credential helpers are asked and the request is retried;
 * a later 401 tells the helpers to erase those credentials and fails. The first answer that passes
 * its checks tells the helpers to store them.
 */
#include "transport/http/http_operation.hpp"

#include "transport/http/http_challenge.hpp"
#include "transport/http/http_error.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvel {
namespace {

using Clock = std::chrono::steady_clock;
namespace http = vesk_net::http;

enum class RequestKind { Listing, Service };

struct SmartRequest {
    RequestKind kind;
    std::string_view service;
    std::shared_ptr<const std::string> body;
};

// For git-upload-pack the listing expects application/x-git-upload-pack-advertisement and the
// service expects application/x-git-upload-pack-result.
std::string expected_media_type(const SmartRequest& request) {
    return fmt::format("application/x-{}-{}", request.service,
                       request.kind == RequestKind::Listing ? "advertisement" : "result");
}

std::expected<std::string, LibraryError> request_url_text(const HttpOperation& operation, const SmartRequest& request) {
    // A copy is edited, so the operation's URL keeps its repository path for later requests.
    // Example: path /repo.git/ gives /repo.git/info/refs?service=git-upload-pack for the listing
    // and /repo.git/git-upload-pack for the service.
    vesk_net::Url url = operation.request_url;
    bool listing = request.kind == RequestKind::Listing;
    auto path = smart_request_path(url.path(), listing ? "info/refs" : request.service);
    if (!url.set_path(path)) return std::unexpected(net_error("invalid Git HTTP URL"));
    if (listing && !url.set_query(fmt::format("service={}", request.service)))
        return std::unexpected(net_error("invalid Git HTTP URL"));
    return url.text();
}

std::expected<http::Request, LibraryError> build_request(const HttpOperation& operation, const SmartRequest& request) {
    auto url = request_url_text(operation, request);
    if (!url) return std::unexpected(url.error());
    http::Request built;
    built.url = std::move(*url);
    built.headers.push_back({"Accept", expected_media_type(request)});
    // Only the service request becomes a POST with a body; the listing keeps the request's default
    // method.
    if (request.kind == RequestKind::Service) {
        built.method = http::Method::Post;
        built.headers.push_back({"Content-Type", fmt::format("application/x-{}-request", request.service)});
        built.body = request.body;
    }
    auto left = remaining_http_time(operation);
    if (!left) return std::unexpected(left.error());
    // The header wait is the shorter of the two: 20 s left of the operation and a 60 s request
    // limit give 20 s.
    built.header_time_limit = std::min(*left, operation.limits.request);
    // Once obtained, credentials go on every later request of the operation, the retry after the
    // 401 included.
    if (operation.credentials)
        built.basic_auth =
            http::BasicAuth{operation.credentials->username.view(), operation.credentials->password.view()};
    return built;
}

LibraryError proxy_refusal(int status) {
    return net_error(fmt::format("Git HTTP proxy refused the request with status {}", status));
}

LibraryError send_failure(const http::Error& error) {
    switch (error.kind) {
    case http::ErrorKind::Certificate: return net_certificate_error("Git HTTPS certificate verification failed");
    case http::ErrorKind::TimedOut: return net_error("Git HTTP request timed out");
    case http::ErrorKind::ProxyRefused: return proxy_refusal(error.proxy_status);
    default: return net_error("Git HTTP request failed");
    }
}

// After a first 401: the scope's helpers asked for credentials, which the operation keeps.
// The helpers' time: what is left of the operation, at most their own limit.
std::expected<Clock::time_point, LibraryError> helper_deadline(const HttpOperation& operation) {
    auto left = remaining_http_time(operation);
    if (!left) return std::unexpected(left.error());
    // Example: 3 s left and a 5 s helper limit give a deadline 3 s from now.
    return Clock::now() + std::min(*left, operation.limits.helpers);
}

std::expected<void, LibraryError> obtain_credentials(HttpOperation& operation, const http::Response& refused) {
    // A 401 after credentials were already sought: any credentials are reported for erasure if
    // time remains, and the request fails.
    if (operation.auth_tried) {
        if (operation.credentials) {
            if (auto deadline = helper_deadline(operation))
                report_credentials(operation.scope, *operation.credentials, CredentialVerdict::Erase, *deadline);
        }
        return std::unexpected(net_auth_error("authentication failed: Git server rejected the supplied credentials"));
    }
    // Set before the challenge check, so even an attempt that is refused or fails counts as the
    // operation's one try.
    operation.auth_tried = true;
    if (!offers_basic_challenge(refused.headers().values("WWW-Authenticate")))
        return std::unexpected(net_error("Git server did not offer supported HTTP Basic authentication"));
    auto left = remaining_http_time(operation);
    if (!left) return std::unexpected(left.error());
    auto deadline = Clock::now() + std::min(*left, operation.limits.helpers);
    auto credentials = ask_credential_helpers(operation.scope, deadline);
    if (!credentials) return std::unexpected(credentials.error());
    operation.credentials = std::move(*credentials);
    return {};
}

std::expected<http::Response, LibraryError> checked_answer(http::Response response, const SmartRequest& request) {
    int status = response.status();
    // Any status outside 200 to 299, redirects included, is an error.
    if (status < 200 || status > 299)
        return std::unexpected(net_error(fmt::format("Git HTTP server returned status {}", status)));
    auto content_type = response.headers().value("Content-Type");
    // The media type is compared exactly, case included, after cutting at ';'.
    // `application/x-git-upload-pack-result; charset=x` passes, but a space before ';' does not.
    if (!content_type || media_type_of(*content_type) != expected_media_type(request))
        return std::unexpected(net_error("Git server did not return the expected smart HTTP content type"));
    return response;
}

std::expected<http::Response, LibraryError> http_smart_request(HttpOperation& operation, const SmartRequest& request) {
    // At most two sends per call: obtain_credentials succeeds only while auth_tried is false and
    // sets it, so a second 401 returns an error.
    for (;;) {
        auto built = build_request(operation, request);
        if (!built) return std::unexpected(built.error());
        auto response = operation.client->send(std::move(*built));
        if (!response) return std::unexpected(send_failure(response.error()));
        // A 407 from the proxy ends the request without asking for credentials.
        if (response->status() == 407) return std::unexpected(proxy_refusal(407));
        if (response->status() != 401) {
            auto checked = checked_answer(std::move(*response), request);
            // Store is reported once per operation, after the first checked answer while
            // credentials are held. The flag is set even when no time is left to report.
            if (checked && operation.credentials && !operation.credentials_stored) {
                operation.credentials_stored = true;
                if (auto deadline = helper_deadline(operation))
                    report_credentials(operation.scope, *operation.credentials, CredentialVerdict::Store, *deadline);
            }
            return checked;
        }
        if (auto obtained = obtain_credentials(operation, *response); !obtained)
            return std::unexpected(obtained.error());
    }
}

}  // namespace

std::expected<std::chrono::milliseconds, LibraryError> remaining_http_time(const HttpOperation& operation) {
    // Truncated to whole milliseconds, so less than 1 ms left already counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(operation.deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(net_error("Git HTTP operation timed out"));
    return left;
}

std::expected<http::Response, LibraryError> send_listing_request(HttpOperation& operation, std::string_view service) {
    return http_smart_request(operation, {RequestKind::Listing, service, nullptr});
}

std::expected<http::Response, LibraryError> send_service_request(HttpOperation& operation, std::string_view service,
                                                                 std::shared_ptr<const std::string> body) {
    return http_smart_request(operation, {RequestKind::Service, service, std::move(body)});
}

std::string_view media_type_of(std::string_view content_type) { return content_type.substr(0, content_type.find(';')); }

// Example: /repo.git// with info/refs gives /repo.git/info/refs; an empty path or / gives
// /info/refs.
std::string smart_request_path(std::string_view repository_path, std::string_view suffix) {
    while (repository_path.ends_with('/')) repository_path.remove_suffix(1);
    return fmt::format("{}/{}", repository_path, suffix);
}

}  // namespace tarvel
