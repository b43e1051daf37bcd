#include "transport/error_handover.hpp"

#include "git/printable_text.hpp"

#include <git2.h>

#include <utility>

namespace tarvel {

namespace {

bool known_error_class(int error_class) { return error_class > GIT_ERROR_NONE && error_class <= GIT_ERROR_INTERNAL; }

}  // namespace

// Our transports' texts can carry what a server chose (its disconnect reason, say): whatever reaches
// libgit2 from them is cleaned here, once for every failure.
int hand_over_to_libgit2(const LibraryError& failure) {
    git_error_set_str(known_error_class(failure.error_class) ? failure.error_class : GIT_ERROR_NONE,
                      printable_text(failure.message).c_str());
    return failure.code < 0 ? failure.code : GIT_ERROR;
}

int hand_over_stream_failure(const IoError& failure) {
    git_error_set_str(GIT_ERROR_NET, printable_text(failure.text).c_str());
    return GIT_ERROR;
}

LibraryError last_library_error(int code) { return std::get<LibraryError>(ErrorChain::from_libgit2(code).cause()); }

LibraryError program_failure(std::string message) {
    return LibraryError{std::move(message), GIT_ERROR_NONE, GIT_ERROR};
}

}  // namespace tarvel
