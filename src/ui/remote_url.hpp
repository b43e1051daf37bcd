#pragma once
// Remote URLs as the window shows them: a password kept in the URL is never painted.

#include <string>
#include <string_view>

namespace tarvel {

// "scheme://user:secret@host/path" reads "scheme://user:***@host/path"; URLs without a
// password (scp-like addresses, a user name alone) come back unchanged.
std::string masked_remote_url(std::string_view url);

}  // namespace tarvel
