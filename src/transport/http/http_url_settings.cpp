#include "transport/http/http_url_settings.hpp"

#include <git2.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace tarvel {
namespace {

struct UrlParts {
    std::string scheme;
    std::optional<std::string> user;
    std::string host;
    std::string port;  // empty for the scheme's default
    std::string path;  // "/" at least
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string default_port(std::string_view scheme) {
    if (scheme == "http") return "80";
    if (scheme == "https") return "443";
    return {};
}

// Resolves "." and ".." segments, as git's URL normalisation does before comparing paths.
std::string normal_path(std::string_view path) {
    std::vector<std::string_view> kept;
    bool trailing = false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        trailing = segment == "." || segment == ".." || (segment.empty() && end == path.size());
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != "." && !(segment.empty() && end == path.size())) {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (std::string_view segment : kept) (out += '/') += segment;
    if (out.empty() || trailing) out += '/';
    return out;
}

std::optional<UrlParts> split_url(std::string_view text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = lower(text.substr(0, colon));
    if (!std::ranges::all_of(parts.scheme, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    std::string_view rest = text.substr(colon + 3);
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view path = rest.substr(authority_end);
    path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        parts.user = std::string(userinfo.substr(0, std::min(userinfo.find(':'), userinfo.size())));
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    const std::size_t bracket = authority.rfind(']');
    const std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
        if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    }
    if (host.empty()) return std::nullopt;
    parts.host = lower(host);
    parts.port = port == default_port(parts.scheme) ? std::string() : std::string(port);
    parts.path = path.empty() ? std::string("/") : normal_path(path);
    return parts;
}

// Each label of the pattern's host is "*" or the same as the URL's.
bool hosts_match(std::string_view url, std::string_view pattern) {
    while (!url.empty() && !pattern.empty()) {
        const std::size_t url_dot = std::min(url.find('.'), url.size());
        const std::size_t pattern_dot = std::min(pattern.find('.'), pattern.size());
        const std::string_view url_label = url.substr(0, url_dot);
        const std::string_view pattern_label = pattern.substr(0, pattern_dot);
        if (pattern_label != "*" && pattern_label != url_label) return false;
        url.remove_prefix(std::min(url_dot + 1, url.size()));
        pattern.remove_prefix(std::min(pattern_dot + 1, pattern.size()));
    }
    return url.empty() && pattern.empty();
}

// The length of the pattern's path matched, counting the (perhaps implied) final "/"; 0 for none.
std::size_t path_match_length(std::string_view url, std::string_view pattern) {
    if (pattern.empty() || pattern == "/") return url.empty() || url.front() == '/' ? 1 : 0;
    if (pattern.back() == '/') pattern.remove_suffix(1);
    if (!url.starts_with(pattern)) return 0;
    if (url.size() == pattern.size() || url[pattern.size()] == '/') return pattern.size() + 1;
    return 0;
}

struct Collected {
    std::string_view key;
    std::optional<UrlParts> url;
    std::optional<UrlMatch> best;
    std::optional<HttpSettingValue> value;
};

std::optional<UrlMatch> match_parts(const UrlParts& pattern, const UrlParts& url) {
    if (pattern.scheme != url.scheme) return std::nullopt;
    UrlMatch match;
    if (pattern.user) {
        if (!url.user || *url.user != *pattern.user) return std::nullopt;
        match.user_matched = true;
    }
    if (!hosts_match(url.host, pattern.host) || pattern.port != url.port) return std::nullopt;
    match.path_length = path_match_length(url.path, pattern.path);
    if (match.path_length == 0) return std::nullopt;
    match.host_length = pattern.host.size();
    return match;
}

int collect(const git_config_entry* entry, void* payload) {
    auto& collected = *static_cast<Collected*>(payload);
    std::string_view name = entry->name;
    if (!name.starts_with("http.")) return 0;
    name.remove_prefix(5);
    const std::size_t dot = name.rfind('.');
    UrlMatch match;
    if (dot != std::string_view::npos) {
        if (lower(name.substr(dot + 1)) != collected.key || !collected.url) return 0;
        auto pattern = split_url(name.substr(0, dot));
        if (!pattern) return 0;
        auto matched = match_parts(*pattern, *collected.url);
        if (!matched) return 0;
        match = *matched;
    } else if (lower(name) != collected.key) {
        return 0;
    }
    if (collected.best && match < *collected.best) return 0;
    collected.best = match;
    collected.value = HttpSettingValue{entry->value ? std::optional<std::string>(entry->value) : std::nullopt};
    return 0;
}

}  // namespace

std::optional<UrlMatch> match_config_url(std::string_view pattern, std::string_view url) {
    auto pattern_parts = split_url(pattern);
    auto url_parts = split_url(url);
    if (!pattern_parts || !url_parts) return std::nullopt;
    return match_parts(*pattern_parts, *url_parts);
}

std::optional<HttpSettingValue> http_setting_for_url(git_config* config, std::string_view url, std::string_view key) {
    if (config == nullptr) return std::nullopt;
    Collected collected{key, split_url(url), std::nullopt, std::nullopt};
    const std::string pattern = "^http\\.(.*\\.)?" + std::string(key) + "$";
    git_config_foreach_match(config, pattern.c_str(), collect, &collected);
    return collected.value;
}

}  // namespace tarvel
