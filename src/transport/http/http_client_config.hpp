#pragma once
// The HTTP client of one fetch or push, built from the repository configuration: TLS with the system
// roots and any http.sslCAInfo certificates beside them, no redirects, user agent "git/vesk".
// Turning certificate verification off (http.sslVerify false) is refused. Each http.* setting is
// read in its URL-scoped form too (http.<url>.sslCAInfo), chosen for the remote's URL as git does.

#include "git/error_chain.hpp"
#include "transport/http/http_limits.hpp"

#include "vesk_net/http.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct git_config;

namespace tarvel {

inline constexpr const char* git_http_user_agent = "git/vesk";

// The proxy as git chooses it: remote.<name>.proxy, then http.<url>.proxy or http.proxy (an empty
// value means none); unset when none is, and the environment's then applies.
std::optional<std::string> configured_proxy(git_config* config, std::string_view remote_name,
                                            std::string_view url = {});

// `remote_name` is empty for a remote that has no name (a bare URL); `url` is the address reached.
std::expected<vesk_net::http::BlockingClient, LibraryError> build_http_client(git_config* config,
                                                                              const HttpLimits& limits,
                                                                              std::string_view remote_name = {},
                                                                              std::string_view url = {});

}  // namespace tarvel
