#include "git/remote_url.hpp"

#include <algorithm>
#include <cctype>

namespace tarvel {
namespace {

bool scheme_is(std::string_view scheme, std::string_view expected) {
    return std::ranges::equal(scheme, expected,
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool is_http(std::string_view scheme) { return scheme_is(scheme, "http") || scheme_is(scheme, "https"); }

// The user part ends at the last "@" of the authority: an unencoded "@" in a password stays hidden too.
std::string masked_user_info(std::string_view scheme, std::string_view user_info) {
    const std::size_t colon = user_info.find(':');
    if (colon != std::string_view::npos && colon + 1 < user_info.size())
        return std::string(user_info.substr(0, colon + 1)) + "***";
    // Hosting services take a token as the whole user part of an http URL ("https://TOKEN@host").
    if (is_http(scheme)) return "***";
    return std::string(user_info);
}

std::string masked_query_item(std::string_view item) {
    if (item.empty()) return "";
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return "***";
    return std::string(item.substr(0, equals + 1)) + "***";
}

// "?access_token=abc&x" reads "?access_token=***&***": a name stays, anything that may be a secret does not.
std::string masked_query(std::string_view query) {
    std::string masked;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        masked += masked_query_item(query.substr(start, end - start));
        if (end == query.size()) return masked;
        masked += '&';
        start = end + 1;
    }
}

}  // namespace

std::string masked_remote_url(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const std::string_view scheme = url.substr(0, scheme_end);
    if (scheme_is(scheme, "file")) return std::string(url);
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');

    std::string masked(url.substr(0, authority));
    if (at != std::string_view::npos) masked += masked_user_info(scheme, url.substr(authority, at)) + "@";
    const std::size_t host = at == std::string_view::npos ? authority : authority + at + 1;
    const std::size_t fragment = std::min(url.find('#', authority), url.size());
    const std::size_t query = std::min(url.find('?', authority), fragment);
    masked += url.substr(host, query - host);
    if (query == fragment) return masked + std::string(url.substr(fragment));
    masked += '?';
    masked += masked_query(url.substr(query + 1, fragment - query - 1));
    masked += url.substr(fragment);
    return masked;
}

}  // namespace tarvel
