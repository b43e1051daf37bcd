#pragma once
// The HTTP client of one fetch or push, built from the repository configuration: TLS with the system
// roots and any http.sslCAInfo certificates beside them, no redirects, user agent "git/vesk".
// Turning certificate verification off (http.sslVerify false) is refused.

#include "git/error_chain.hpp"
#include "transport/http/http_limits.hpp"

#include "vesk_net/http.hpp"

#include <expected>

struct git_config;

namespace tarvel {

inline constexpr const char* git_http_user_agent = "git/vesk";

std::expected<vesk_net::http::BlockingClient, LibraryError> build_http_client(git_config* config,
                                                                              const HttpLimits& limits);

}  // namespace tarvel
