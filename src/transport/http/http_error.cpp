/*
 * Builds the LibraryError values of the HTTP transport, all in libgit2's network class, differing
 * only in their error code.
 */
#include "transport/http/http_error.hpp"

#include <git2.h>

namespace tarvel {

LibraryError net_error(std::string message) { return {std::move(message), GIT_ERROR_NET, GIT_ERROR}; }
LibraryError net_certificate_error(std::string message) {
    return {std::move(message), GIT_ERROR_NET, GIT_ECERTIFICATE};
}
LibraryError net_auth_error(std::string message) { return {std::move(message), GIT_ERROR_NET, GIT_EAUTH}; }

}  // namespace tarvel
