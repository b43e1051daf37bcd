#pragma once
// Asking the Git credential helpers of a scope for a user name and password, as git does: "get" with
// protocol, host, optional path and user name on standard input, "username=" and "password=" lines
// back. All helpers of one 401 answer share one deadline.

#include "git/error_chain.hpp"
#include "transport/http/credential_scope.hpp"
#include "transport/http/secret_text.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

struct HttpCredentials {
    SecretText username;
    SecretText password;
};

// What a helper is told; "invalid credential username" when the user name holds CR, LF or NUL.
std::expected<std::string, LibraryError> helper_input(const CredentialScope& scope,
                                                      const std::optional<SecretText>& username);

// Takes the first "username=" and "password=" lines of a helper's answer into the values still unknown.
std::expected<void, LibraryError> read_helper_answer(std::string_view output, std::optional<SecretText>& username,
                                                     std::optional<SecretText>& password);
// The same, and whether the helper said "quit" with a true value: then no further helper is asked.
std::expected<void, LibraryError> read_helper_answer(std::string_view output, std::optional<SecretText>& username,
                                                     std::optional<SecretText>& password, bool& quit);

// Asks the helpers in order until both a user name (starting from the scope's) and a password are
// known; "authentication failed: configure a Git credential helper" when they never are.
std::expected<HttpCredentials, LibraryError> ask_credential_helpers(const CredentialScope& scope,
                                                                    std::chrono::steady_clock::time_point deadline);

enum class CredentialVerdict { Store, Erase };

// As git does once the server has answered: "store" to every helper of the scope after credentials
// worked, "erase" after the server rejected them, so a wrong stored password is not offered again.
// Helpers that fail or run out of time are passed over; nothing they print is read.
void report_credentials(const CredentialScope& scope, const HttpCredentials& credentials, CredentialVerdict verdict,
                        std::chrono::steady_clock::time_point deadline);

}  // namespace tarvel
