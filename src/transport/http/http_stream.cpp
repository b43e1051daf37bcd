/*
 * Adapts one smart-HTTP request to libgit2's stream calls. A listing stream holds its response
 * from the start and refuses writes. A service stream buffers writes up to the upload limit, sends
 * them as one POST on its first non-empty read, and from then on only reads. Every read counts
 * received bytes against the response limit.
 */
#include "transport/http/http_stream.hpp"

namespace tarvel {
namespace {

IoError stream_error(std::string text) { return {IoErrorKind::Other, std::move(text)}; }

}  // namespace

HttpStream::HttpStream(std::shared_ptr<HttpOperation> operation, std::string service, vesk_net::http::Response response)
    : response_(std::move(response)), operation_(std::move(operation)), service_(std::move(service)), sent_(true) {}

HttpStream::HttpStream(std::shared_ptr<HttpOperation> operation, std::string service)
    : operation_(std::move(operation)), service_(std::move(service)) {}

std::expected<std::size_t, IoError> HttpStream::write(std::span<const char> bytes) {
    // sent_ marks a listing stream and response_ a service stream already sent; either one refuses
    // further writes.
    if (sent_ || response_) return std::unexpected(stream_error("Git HTTP request already sent"));
    if (body_.size() + bytes.size() > operation_->limits.upload_bytes)
        return std::unexpected(stream_error("Git HTTP upload exceeds 256 MiB"));
    body_.append(bytes.data(), bytes.size());
    return bytes.size();
}

std::expected<void, IoError> HttpStream::send_body() {
    // The operation lock keeps this POST from overlapping a listing request of the same operation.
    std::lock_guard lock(operation_->lock);
    // The buffer moves into a shared body for the request, and body_ is reset to a known empty
    // string.
    auto body = std::make_shared<const std::string>(std::move(body_));
    body_ = std::string();
    auto response = send_service_request(*operation_, service_, std::move(body));
    if (!response) return std::unexpected(stream_error(response.error().message));
    response_ = std::move(*response);
    return {};
}

std::expected<std::size_t, IoError> HttpStream::read(std::span<char> buffer) {
    // An empty buffer returns 0 without triggering the send.
    if (buffer.empty()) return 0;
    if (!response_) {
        if (auto sent = send_body(); !sent) return std::unexpected(sent.error());
    }
    auto count = response_->read(buffer);
    if (!count) {
        // A server that stops sending mid-body has not failed in any other way the user can act on.
        if (count.error().kind == vesk_net::http::ErrorKind::TimedOut)
            return std::unexpected(IoError{IoErrorKind::TimedOut, "Git HTTP response read timed out"});
        return std::unexpected(stream_error("Git HTTP response read failed"));
    }
    // Catches the unsigned sum wrapping before the limit comparison.
    if (received_ + *count < received_) return std::unexpected(stream_error("Git HTTP response too large"));
    if (received_ + *count > operation_->limits.response_bytes)
        return std::unexpected(stream_error("Git HTTP response exceeds 2 GiB"));
    received_ += *count;
    return *count;
}

}  // namespace tarvel
