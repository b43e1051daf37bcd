#pragma once
// The stream of one smart-HTTP service call. A listing stream is born with its response; a service
// stream collects what libgit2 writes and sends it as one POST at the first read.

#include "transport/http/http_operation.hpp"
#include "transport/transport_stream.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarvel {

class HttpStream : public TransportStream {
public:
    // A listing stream, already answered.
    HttpStream(std::shared_ptr<HttpOperation> operation, std::string service, vesk_net::http::Response response);
    // A service stream, collecting its request body.
    HttpStream(std::shared_ptr<HttpOperation> operation, std::string service);

    std::expected<std::size_t, IoError> read(std::span<char> buffer) override;
    std::expected<std::size_t, IoError> write(std::span<const char> bytes) override;

private:
    std::expected<void, IoError> send_body();

    std::optional<vesk_net::http::Response> response_;
    std::string body_;
    std::shared_ptr<HttpOperation> operation_;
    std::string service_;
    std::uint64_t received_ = 0;
    bool sent_ = false;
};

}  // namespace tarvel
