#pragma once
// A blocking HTTP client on libcurl: TLS with optional extra root certificates beside the system's,
// no redirects, separate limits for connecting, for the response headers and for a silent body, and a
// response body that is read in pieces as it arrives.
#include "vesk_net/response_headers.hpp"
#include "vesk_net/tls.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_net::http {

enum class Method { Get, Post };
enum class TlsBackend { OpenSsl };

struct Header {
    std::string name;
    std::string value;
};

// Sent up front as a Basic authorization header; the texts are only borrowed for the call.
struct BasicAuth {
    std::string_view username;
    std::string_view password;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<Header> headers;
    std::shared_ptr<const std::string> body;  // POST only; kept by the transfer until the response is dropped
    std::optional<BasicAuth> basic_auth;
    // Until the response headers have arrived; the client's own limit caps it.
    std::optional<std::chrono::milliseconds> header_time_limit;
};

enum class ErrorKind {
    Certificate,  // the server presented no certificate or one that does not verify
    TimedOut,  // connecting, waiting for the headers or a silent body ran out of time
    Connect,  // the host could not be resolved or reached
    ProxyRefused,  // the proxy answered the tunnel request with `proxy_status`
    Other,
};

struct Error {
    ErrorKind kind;
    std::string text;  // the transfer library's description; never holds credentials
    int proxy_status = 0;
};

class Transfer;

class Response {
public:
    explicit Response(std::unique_ptr<Transfer> transfer);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    int status() const;
    const ResponseHeaders& headers() const;
    // Fills at most `buffer.size()` bytes, waiting while the server is silent up to the idle limit;
    // 0 at the end of the body.
    std::expected<std::size_t, Error> read(std::span<char> buffer);

private:
    std::unique_ptr<Transfer> transfer_;
};

struct ClientSettings {
    TlsBackend tls_backend = TlsBackend::OpenSsl;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds request_timeout{60'000};  // to the response headers
    std::chrono::milliseconds body_idle_timeout{60'000};  // with no byte of the body arriving
    std::string user_agent = "vesk";
    std::vector<tls::Certificate> extra_roots;
    // Unset: the proxy the environment names (http_proxy, https_proxy, all_proxy, no_proxy); empty:
    // none at all; else the proxy's URL.
    std::optional<std::string> proxy;
};

class ConnectionPool;

class BlockingClient {
public:
    std::expected<Response, Error> send(Request request) const;
    const ClientSettings& settings() const { return *settings_; }
    // How many connections the client's requests have opened so far; requests reuse an open one.
    long connections_opened() const;

private:
    friend class BlockingClientBuilder;
    BlockingClient(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<ConnectionPool> pool)
        : settings_(std::move(settings)), pool_(std::move(pool)) {}
    std::shared_ptr<const ClientSettings> settings_;
    std::shared_ptr<ConnectionPool> pool_;
};

class BlockingClientBuilder {
public:
    BlockingClientBuilder& tls_backend(TlsBackend backend);
    BlockingClientBuilder& connect_timeout(std::chrono::milliseconds limit);
    BlockingClientBuilder& request_timeout(std::chrono::milliseconds limit);
    BlockingClientBuilder& body_idle_timeout(std::chrono::milliseconds limit);
    BlockingClientBuilder& no_redirects();
    BlockingClientBuilder& user_agent(std::string agent);
    BlockingClientBuilder& add_root_certificate(tls::Certificate certificate);
    BlockingClientBuilder& proxy(std::optional<std::string> proxy);
    std::expected<BlockingClient, Error> build() const;

private:
    ClientSettings settings_;
};

// The preset: TLS through OpenSSL with the system roots, 10 s to connect, 60 s to the headers, 60 s of
// body silence, no redirects.
BlockingClientBuilder blocking_client();

}  // namespace vesk_net::http
