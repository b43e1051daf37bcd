/*
 * Gives libgit2 the streams of one fetch or push. The first action checks the URL, picks the
 * credential scope with the same URL text and starts an operation with its deadline. Later actions
 * reuse that operation while the URL matches. Listing actions send their request at once, while
 * service actions leave sending to the stream.
 */
#include "transport/http/http_subtransport.hpp"

#include "transport/http/http_error.hpp"
#include "transport/http/http_stream.hpp"

#include <algorithm>

namespace tarvel {

HttpSubtransport::HttpSubtransport(std::vector<CredentialScope> scopes, vesk_net::http::BlockingClient client,
                                   HttpLimits limits)
    : scopes_(std::move(scopes)),
      client_(std::make_shared<const vesk_net::http::BlockingClient>(std::move(client))),
      limits_(limits) {}

std::string_view smart_service_name(SmartService service) {
    bool upload = service == SmartService::UploadPackList || service == SmartService::UploadPack;
    // Any service other than the two upload-pack kinds maps to git-receive-pack.
    return upload ? "git-upload-pack" : "git-receive-pack";
}

std::expected<std::shared_ptr<HttpOperation>, LibraryError> HttpSubtransport::start_operation(std::string_view url) {
    auto parsed = vesk_net::Url::parse(url);
    if (!parsed) return std::unexpected(net_error("invalid Git HTTP URL"));
    std::string scheme = parsed->scheme();
    if ((scheme != "http" && scheme != "https") || parsed->host().empty() || parsed->has_query() ||
        parsed->has_fragment() || parsed->has_password())
        return std::unexpected(
            net_error("Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password"));
    // Scopes are matched on the URL exactly as given, user name included, before that name is
    // cleared from the request URL.
    auto scope = std::find_if(scopes_.begin(), scopes_.end(), [&](const CredentialScope& s) { return s.url == url; });
    if (scope == scopes_.end()) return std::unexpected(net_error("Git HTTP remote has no matching credential scope"));
    if (!parsed->clear_username()) return std::unexpected(net_error("invalid Git HTTP username"));

    // The deadline counts from this first action, for example now plus 180 s with the default
    // limits.
    return std::make_shared<HttpOperation>(std::string(url), std::move(*parsed), *scope,
                                           std::chrono::steady_clock::now() + limits_.operation, client_, limits_);
}

std::expected<std::shared_ptr<HttpOperation>, LibraryError> HttpSubtransport::operation_for(std::string_view url) {
    if (operation_) {
        // The URL is compared under the operation lock, which a stream holds for the whole of its
        // POST.
        std::lock_guard state(operation_->lock);
        if (operation_->url != url) return std::unexpected(net_error("Git HTTP remote changed during an operation"));
        return operation_;
    }
    auto started = start_operation(url);
    if (!started) return std::unexpected(started.error());
    operation_ = std::move(*started);
    return operation_;
}

std::expected<std::unique_ptr<TransportStream>, LibraryError> HttpSubtransport::action(std::string_view url,
                                                                                       SmartService service) {
    // Actions run one at a time, and the operation lock is only ever taken after this slot lock.
    std::lock_guard slot(slot_lock_);
    auto operation = operation_for(url);
    if (!operation) return std::unexpected(operation.error());
    std::string name(smart_service_name(service));
    if (!is_listing_service(service)) return std::make_unique<HttpStream>(*operation, std::move(name));
    // The listing request runs under the operation lock, so it cannot overlap a service stream's
    // POST.
    std::lock_guard state((*operation)->lock);
    auto response = send_listing_request(**operation, name);
    if (!response) return std::unexpected(response.error());
    return std::make_unique<HttpStream>(*operation, std::move(name), std::move(*response));
}

}  // namespace tarvel
