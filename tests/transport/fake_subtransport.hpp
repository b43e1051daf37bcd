#pragma once
// An in-process subtransport whose streams are pipes to the git CLI's own upload-pack and
// receive-pack, registered for "fake://" (stateful) and "fakerpc://" (stateless). It logs what
// libgit2 asks of it, and a test can script its failures.

#include "transport/smart_subtransport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

// "factory", "close", "action <service>", "stream free ...", "free", in call order.
extern std::vector<std::string> fake_calls;

struct FakeScript {
    std::optional<LibraryError> action_failure;
    std::optional<IoError> read_failure;
    std::optional<LibraryError> close_failure;
    std::optional<IoError> goodbye_failure;  // for a lone flush packet written to a stateful stream
};
extern FakeScript fake_script;

// Once per process.
void register_fake_transports();

// How many logged calls start with `prefix`.
long count_calls(std::string_view prefix);

}  // namespace tarvel::testing
