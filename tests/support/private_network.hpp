#pragma once
// A private mount and network namespace for tests that run servers on fixed ports (sshd on 22):
// only loopback, up, and a private /run with /run/sshd. Must be entered before any thread starts.

#include <string>

namespace tarvel::testing {

// Nothing on success, else why the namespace could not be entered (not root, no permission).
std::string enter_private_network();

// Whether enter_private_network succeeded in this process.
bool in_private_network();

}  // namespace tarvel::testing
