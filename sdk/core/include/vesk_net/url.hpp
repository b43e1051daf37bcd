#pragma once
// Absolute URLs (http, https and the ssh family) parsed into their parts, on the curl URL parser.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_net {

struct UrlError {
    std::string text;
};

class Url {
public:
    static std::expected<Url, UrlError> parse(std::string_view text);

    Url(const Url& other);
    Url& operator=(const Url& other);
    Url(Url&&) noexcept;
    Url& operator=(Url&&) noexcept;
    ~Url();

    std::string scheme() const;  // lower-case
    // The user name, percent-decoded; absent when the URL has none or an empty one.
    std::optional<std::string> username() const;
    bool has_password() const;
    // The host, ASCII letters lower-cased, IPv6 addresses in brackets; empty when there is none.
    std::string host() const;
    // The port when the URL names one other than its scheme's default.
    std::optional<std::uint16_t> port() const;
    std::string path() const;  // percent-encoded as written, "/" when empty
    bool has_query() const;
    bool has_fragment() const;

    // "scheme://host" with ":port" when the port is not the scheme's default.
    std::string origin() const;
    // The whole URL as it would be sent.
    std::string text() const;

    std::expected<void, UrlError> clear_username();
    std::expected<void, UrlError> set_path(std::string_view path);
    std::expected<void, UrlError> set_query(std::string_view query);

private:
    struct Handle;
    explicit Url(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace vesk_net
