#pragma once
// Remote URLs as the window and messages show them: a password or token kept in the URL is never painted.

#include <string>
#include <string_view>

namespace tarvel {

// "scheme://user:secret@host/path" reads "scheme://user:***@host/path"; the whole user part of an
// http(s) URL reads "***" (it is often a token) and query values read "***". scp-like addresses,
// local paths and file URLs come back unchanged.
std::string masked_remote_url(std::string_view url);

}  // namespace tarvel
