#include "ui/remote_url.hpp"

#include <algorithm>

namespace tarvel {

std::string masked_remote_url(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    // The user part ends at the last "@" of the authority: an unencoded "@" in a password stays hidden too.
    const std::size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at == std::string_view::npos || at < authority) return std::string(url);
    const std::size_t colon = url.find(':', authority);
    if (colon == std::string_view::npos || colon >= at || colon + 1 == at) return std::string(url);
    std::string masked(url.substr(0, colon + 1));
    masked += "***";
    masked += url.substr(at);
    return masked;
}

}  // namespace tarvel
