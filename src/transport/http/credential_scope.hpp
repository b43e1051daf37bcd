#pragma once
// Which credential helpers, user name, host and path Basic authentication uses for one http(s) URL
// of a remote, read from the repository configuration under "credential", "credential.<origin>" and
// "credential.<url>".

#include "git/error_chain.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct git_config;
struct git_remote;

namespace vesk_net {
class Url;
}

namespace tarvel {

struct CredentialScope {
    std::string url;  // exactly as configured
    std::vector<std::string> helpers;  // command lines, in the order they are asked
    std::string protocol;  // "http" or "https"
    std::string host;  // with ":port" when not the scheme's default
    std::optional<std::string> username;  // the URL's (percent-decoded), else the configured one
    std::optional<std::string> path;  // without leading '/', only with credential.useHttpPath
};

// "credential", "credential.<origin>", then "credential.<url>" when the URL text is not the origin.
std::vector<std::string> credential_key_prefixes(std::string_view url_text, const vesk_net::Url& url);

// The most specific "<prefix>.username" that is set (an empty value counts as set).
std::optional<std::string> lookup_credential_username(const std::vector<std::string>& prefixes, git_config* config);
// The most specific readable boolean "<prefix>.useHttpPath"; false when there is none.
bool lookup_use_http_path(const std::vector<std::string>& prefixes, git_config* config);

// The scope of one URL text; nothing when it does not parse or is not http(s).
std::expected<std::optional<CredentialScope>, LibraryError> build_credential_scope(std::string_view url_text,
                                                                                   git_config* config);
// The remote's URL first, then its push URL; at most two.
std::expected<std::vector<CredentialScope>, LibraryError> build_credential_scopes(git_remote* remote,
                                                                                  git_config* config);

}  // namespace tarvel
