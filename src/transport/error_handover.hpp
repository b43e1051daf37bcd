#pragma once
// How a transport failure reaches libgit2: libgit2's error is set and a code is returned, which the
// fetch or push then reports.

#include "git/error_chain.hpp"
#include "transport/transport_stream.hpp"

namespace tarvel {

// A factory, action or close failure: its message, its class when libgit2 knows that class (else
// none), and its own code (the generic code when it carries none). Returns the code.
int hand_over_to_libgit2(const LibraryError& failure);

// A stream read or write failure: its text with class Net. Returns the generic code.
int hand_over_stream_failure(const IoError& failure);

// libgit2's last error for a call that returned `code`, as a value.
LibraryError last_library_error(int code);

// The generic failure the program raises itself: no class, the generic code.
LibraryError program_failure(std::string message);

}  // namespace tarvel
