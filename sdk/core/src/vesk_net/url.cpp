/*
 * Wraps a libcurl URL handle in a value type. parse checks the text and fills a CURLU handle, the
 * getters pull single parts back out through part() and normalise them, and the setters change the
 * handle in place. Handle owns the CURLU, copies duplicate it with curl_url_dup, and moves hand it
 * over. Getters give empty or absent values where curl has no part, so curl error codes reach
 * callers only from parse and the setters, as UrlError text.
 */
#include "vesk_net/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

namespace vesk_net {

// Owns the CURLU and releases it with curl_url_cleanup, also when parse gives up after allocating
// it.
struct Url::Handle {
    CURLU* url = nullptr;
    ~Handle() { curl_url_cleanup(url); }
};

namespace {

// A part of the URL, or nothing when curl has none (or cannot give it).
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* text = nullptr;
    // A failing get and a null result both become nullopt, so callers cannot tell a missing part
    // from any other curl error.
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string copy(text);
    // curl allocated the text, so it is freed with curl_free once copied into a std::string.
    curl_free(text);
    return copy;
}

std::string ascii_lower(std::string text) {
    // ASCII only, so the result never depends on the locale: "HTTPS" gives "https", and bytes of
    // 0x80 and above pass unchanged.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    return text;
}

// The message text comes from curl_url_strerror for that code.
UrlError url_error(CURLUcode code) { return {curl_url_strerror(code)}; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every "%XX" as its byte, control bytes included (curl refuses to decode those); a '%' not followed
// by two hex digits stays as it is.
std::string percent_decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size requires both digits to be present: in "a%4" the '%' at index 1 has i + 2
        // == 3, which is not below 3, so it is copied as it is, while "%41" gives 'A'.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skips the two digits just consumed.
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace

Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The curl handle is duplicated, so each copy can be changed without touching the other.
Url::Url(const Url& other) : handle_(std::make_unique<Handle>()) { handle_->url = curl_url_dup(other.handle_->url); }
Url& Url::operator=(const Url& other) {
    // Builds a full copy first and then move-assigns it; assigning an object to itself does
    // nothing.
    if (this != &other) *this = Url(other);
    return *this;
}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

std::expected<Url, UrlError> Url::parse(std::string_view text) {
    // curl reads a C string, so an embedded NUL would quietly cut the URL short; such text is
    // refused before curl sees it.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(UrlError{"URL holds a NUL byte"});
    auto handle = std::make_unique<Handle>();
    handle->url = curl_url();
    if (!handle->url) return std::unexpected(UrlError{"out of memory"});
    // A string_view need not end in NUL, so an owned copy supplies one for curl.
    std::string copy(text);
    // CURLU_NON_SUPPORT_SCHEME lets curl accept schemes it cannot fetch itself.
    if (auto code = curl_url_set(handle->url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK)
        return std::unexpected(url_error(code));
    return Url(std::move(handle));
}

// Empty when curl reports no scheme.
std::string Url::scheme() const { return ascii_lower(part(handle_->url, CURLUPART_SCHEME).value_or("")); }

std::optional<std::string> Url::username() const {
    auto user = part(handle_->url, CURLUPART_USER);
    // An empty user counts as no user; otherwise it is percent-decoded, so "a%40b" gives "a@b".
    if (!user || user->empty()) return std::nullopt;
    return percent_decoded(*user);
}

// Only presence is reported; the password text is never returned.
bool Url::has_password() const { return part(handle_->url, CURLUPART_PASSWORD).has_value(); }

std::string Url::host() const { return ascii_lower(part(handle_->url, CURLUPART_HOST).value_or("")); }

std::optional<std::uint16_t> Url::port() const {
    // With CURLU_NO_DEFAULT_PORT curl gives no port unless one differs from the scheme's default,
    // so origin() leaves default ports out.
    auto written = part(handle_->url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    if (!written) return std::nullopt;
    std::uint16_t number = 0;
    auto [end, error] = std::from_chars(written->data(), written->data() + written->size(), number);
    // The whole text must be a number that fits 16 bits; trailing characters or overflow give
    // nullopt.
    if (error != std::errc() || end != written->data() + written->size()) return std::nullopt;
    return number;
}

std::string Url::path() const {
    auto written = part(handle_->url, CURLUPART_PATH);
    return written && !written->empty() ? *written : "/";  // curl keeps an empty path once one is set
}
bool Url::has_query() const { return part(handle_->url, CURLUPART_QUERY).has_value(); }
bool Url::has_fragment() const { return part(handle_->url, CURLUPART_FRAGMENT).has_value(); }

std::string Url::origin() const {
    std::string text = scheme() + "://" + host();
    if (auto number = port()) text += ":" + std::to_string(*number);
    return text;
}

// The whole URL as curl writes it back out, or empty when curl cannot give it.
std::string Url::text() const { return part(handle_->url, CURLUPART_URL).value_or(""); }

std::expected<void, UrlError> Url::clear_username() {
    // A null value asks curl to remove the user part.
    if (auto code = curl_url_set(handle_->url, CURLUPART_USER, nullptr, 0); code != CURLUE_OK)
        return std::unexpected(url_error(code));
    return {};
}

std::expected<void, UrlError> Url::set_path(std::string_view path) {
    std::string copy(path);
    // No flags are passed, so the path is handed to curl as given; an error code becomes a
    // UrlError.
    if (auto code = curl_url_set(handle_->url, CURLUPART_PATH, copy.c_str(), 0); code != CURLUE_OK)
        return std::unexpected(url_error(code));
    return {};
}

std::expected<void, UrlError> Url::set_query(std::string_view query) {
    std::string copy(query);
    if (auto code = curl_url_set(handle_->url, CURLUPART_QUERY, copy.c_str(), 0); code != CURLUE_OK)
        return std::unexpected(url_error(code));
    return {};
}

}  // namespace vesk_net
