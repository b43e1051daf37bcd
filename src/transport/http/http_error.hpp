#pragma once
// The libgit2 errors the smart-HTTP transport raises: class Net, the generic code unless named.

#include "git/error_chain.hpp"

#include <string>

namespace tarvel {

LibraryError net_error(std::string message);
LibraryError net_certificate_error(std::string message);
LibraryError net_auth_error(std::string message);

}  // namespace tarvel
