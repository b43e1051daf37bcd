#pragma once
// The extra root certificates named by http.sslCAInfo: a regular file of at most 4 MiB holding at
// least one PEM certificate.

#include "git/error_chain.hpp"

#include "vesk_net/tls.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <vector>

namespace tarvel {

inline constexpr std::size_t ca_bundle_limit = 4u << 20;

std::expected<std::vector<vesk_net::tls::Certificate>, LibraryError> load_ca_bundle(const std::filesystem::path& path);

}  // namespace tarvel
