#include "transport/http/credential_scope.hpp"

#include "git/text.hpp"
#include "transport/error_handover.hpp"
#include "transport/http/http_error.hpp"

#include "vesk_net/url.hpp"

#include <git2.h>

namespace tarvel {
namespace {

struct HelperValues {
    std::vector<std::string> helpers;
    bool invalid_text = false;
};

int collect_helper(const git_config_entry* entry, void* payload) {
    auto& values = *static_cast<HelperValues*>(payload);
    std::string_view value = entry->value ? entry->value : "";
    if (!is_valid_utf8(value)) {
        values.invalid_text = true;
        return GIT_EUSER;
    }
    if (value.empty()) values.helpers.clear();  // an empty value forgets every helper named before it
    else values.helpers.emplace_back(value);
    return 0;
}

std::expected<std::vector<std::string>, LibraryError> read_helpers(const std::vector<std::string>& prefixes,
                                                                   git_config* config) {
    HelperValues values;
    for (const auto& prefix : prefixes) {
        std::string key = prefix + ".helper";
        int result = git_config_get_multivar_foreach(config, key.c_str(), nullptr, collect_helper, &values);
        if (values.invalid_text) return std::unexpected(net_error("Git credential helper is not valid text"));
        if (result == GIT_ENOTFOUND) continue;
        if (result < 0) return std::unexpected(last_library_error(result));
    }
    return values.helpers;
}

std::string scope_host(const vesk_net::Url& url) {
    std::string host = url.host();
    if (host.empty()) return host;
    if (auto port = url.port()) host += ":" + std::to_string(*port);
    return host;
}

std::optional<std::string> configured_url(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::vector<std::string> credential_key_prefixes(std::string_view url_text, const vesk_net::Url& url) {
    std::vector<std::string> prefixes{"credential", "credential." + url.origin()};
    if (url_text != url.origin()) prefixes.push_back("credential." + std::string(url_text));
    return prefixes;
}

std::optional<std::string> lookup_credential_username(const std::vector<std::string>& prefixes, git_config* config) {
    for (auto prefix = prefixes.rbegin(); prefix != prefixes.rend(); ++prefix) {
        std::string key = *prefix + ".username";
        git_buf value = GIT_BUF_INIT;
        if (git_config_get_string_buf(&value, config, key.c_str()) == 0) {
            std::string found(value.ptr ? value.ptr : "", value.size);
            git_buf_dispose(&value);
            return found;
        }
        git_buf_dispose(&value);
    }
    return std::nullopt;
}

bool lookup_use_http_path(const std::vector<std::string>& prefixes, git_config* config) {
    for (auto prefix = prefixes.rbegin(); prefix != prefixes.rend(); ++prefix) {
        std::string key = *prefix + ".useHttpPath";
        int value = 0;
        if (git_config_get_bool(&value, config, key.c_str()) == 0) return value != 0;
    }
    return false;
}

std::expected<std::optional<CredentialScope>, LibraryError> build_credential_scope(std::string_view url_text,
                                                                                   git_config* config) {
    auto url = vesk_net::Url::parse(url_text);
    if (!url) return std::optional<CredentialScope>();
    std::string scheme = url->scheme();
    if (scheme != "http" && scheme != "https") return std::optional<CredentialScope>();

    auto prefixes = credential_key_prefixes(url_text, *url);
    auto helpers = read_helpers(prefixes, config);
    if (!helpers) return std::unexpected(helpers.error());

    CredentialScope scope;
    scope.url = std::string(url_text);
    scope.helpers = std::move(*helpers);
    scope.protocol = scheme;
    scope.host = scope_host(*url);
    scope.username = url->username();
    if (!scope.username) scope.username = lookup_credential_username(prefixes, config);
    if (lookup_use_http_path(prefixes, config)) {
        std::string path = url->path();
        path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
        scope.path = path;
    }
    return std::optional<CredentialScope>(std::move(scope));
}

std::expected<std::vector<CredentialScope>, LibraryError> build_credential_scopes(git_remote* remote,
                                                                                  git_config* config) {
    std::vector<CredentialScope> scopes;
    for (auto url : {configured_url(git_remote_url(remote)), configured_url(git_remote_pushurl(remote))}) {
        if (!url) continue;
        if (!is_valid_utf8(*url)) return std::unexpected(net_error("Git remote URL is not valid UTF-8"));
        auto scope = build_credential_scope(*url, config);
        if (!scope) return std::unexpected(scope.error());
        if (*scope) scopes.push_back(std::move(**scope));
    }
    return scopes;
}

}  // namespace tarvel
