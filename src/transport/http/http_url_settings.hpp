#pragma once
// The http.* settings as git reads them for one URL: http.<url>.<key> applies when <url> matches
// the remote's URL (same scheme, host with "*" standing for one whole label, port, and a path that
// is a prefix at a "/" boundary; a user name, when given, must match). The most specific match
// wins: the longest host, then the longest path, then one naming the user; among equals, and over
// the plain http.<key>, the one read last.

#include <optional>
#include <string>
#include <string_view>

struct git_config;

namespace tarvel {

struct HttpSettingValue {
    std::optional<std::string> text;  // absent for a bare key ("[http] sslVerify"), which reads true
};

// `key` is the variable's name in lower case ("sslverify").
std::optional<HttpSettingValue> http_setting_for_url(git_config* config, std::string_view url, std::string_view key);

// Whether the configured URL `pattern` applies to `url`, and how specifically; for tests.
struct UrlMatch {
    std::size_t host_length = 0;
    std::size_t path_length = 0;
    bool user_matched = false;
    auto operator<=>(const UrlMatch&) const = default;
};
std::optional<UrlMatch> match_config_url(std::string_view pattern, std::string_view url);

}  // namespace tarvel
