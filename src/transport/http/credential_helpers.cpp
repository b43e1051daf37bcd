#include "transport/http/credential_helpers.hpp"

#include "git/text.hpp"
#include "transport/http/helper_command.hpp"
#include "transport/http/http_error.hpp"

#include "bounded_command/bounded_command.hpp"

#include <vector>

namespace tarvel {
namespace {

using Clock = std::chrono::steady_clock;

// A Git boolean that reads as true ("quit=1", "quit=true", ...).
bool is_true_value(std::string_view value) {
    std::string lowered;
    for (char ch : value) lowered += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on";
}

std::expected<std::chrono::milliseconds, LibraryError> time_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(net_error("Git credential helper timed out"));
    return left;
}

std::expected<bounded_command::Completion, bounded_command::Failure> run_with_input(
    const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
    std::chrono::milliseconds limit) {
    return bounded_command::run(program, arguments, input, bounded_command::default_output_limit, limit);
}

// Runs the helper's `action` through sh, or directly where sh is missing and the command allows it.
std::expected<bounded_command::Completion, LibraryError> run_helper(const HelperCommand& command,
                                                                    const std::string& input,
                                                                    Clock::time_point deadline,
                                                                    const std::string& action = "get") {
    auto left = time_left(deadline);
    if (!left) return std::unexpected(left.error());
    std::vector<std::string> shell_arguments{"-c", command.shell_command + " " + action};
    auto ran = run_with_input("sh", shell_arguments, input, *left);
    if (!ran && ran.error().kind == bounded_command::FailureKind::NotFound && command.direct) {
        if (needs_shell(command.shell_command))
            return std::unexpected(
                net_error("configured Git credential helper requires an installed shell for expansion"));
        left = time_left(deadline);
        if (!left) return std::unexpected(left.error());
        std::vector<std::string> arguments(command.direct->begin() + 1, command.direct->end());
        arguments.push_back(action);
        ran = run_with_input(command.direct->front(), arguments, input, *left);
    }
    if (!ran) return std::unexpected(net_error("Git credential helper failed or timed out"));
    return std::move(*ran);
}

// One helper's answer taken into the values still unknown; a helper that completes without success
// is passed over.
std::expected<void, LibraryError> ask_one_helper(std::string_view line, const CredentialScope& scope,
                                                 std::optional<SecretText>& username,
                                                 std::optional<SecretText>& password, bool& quit,
                                                 Clock::time_point deadline) {
    auto input = helper_input(scope, username);
    if (!input) return std::unexpected(input.error());
    auto left = time_left(deadline);
    if (!left) return std::unexpected(left.error());
    auto command = helper_command(line);
    if (!command) return std::unexpected(command.error());
    auto completion = run_helper(*command, *input, deadline);
    wipe_text(*input);
    if (!completion) return std::unexpected(completion.error());
    if (!completion->success) return {};
    auto read = read_helper_answer(completion->output, username, password, quit);
    wipe_text(completion->output);
    return read;
}

}  // namespace

std::expected<std::string, LibraryError> helper_input(const CredentialScope& scope,
                                                      const std::optional<SecretText>& username) {
    std::string input = "protocol=" + scope.protocol + "\nhost=" + scope.host + "\n";
    if (scope.path) input += "path=" + *scope.path + "\n";
    if (username) {
        if (username->view().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return std::unexpected(net_error("invalid credential username"));
        input += "username=" + std::string(username->view()) + "\n";
    }
    return input + "\n";
}

std::expected<void, LibraryError> read_helper_answer(std::string_view output, std::optional<SecretText>& username,
                                                     std::optional<SecretText>& password) {
    bool quit = false;
    return read_helper_answer(output, username, password, quit);
}

std::expected<void, LibraryError> read_helper_answer(std::string_view output, std::optional<SecretText>& username,
                                                     std::optional<SecretText>& password, bool& quit) {
    if (!is_valid_utf8(output)) return std::unexpected(net_error("Git credential helper returned invalid text"));
    while (!output.empty()) {
        auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("username=") && !username) username = SecretText(line.substr(9));
        else if (line.starts_with("password=") && !password) password = SecretText(line.substr(9));
        else if (line.starts_with("quit=")) quit = is_true_value(line.substr(5));
    }
    return {};
}

std::expected<HttpCredentials, LibraryError> ask_credential_helpers(const CredentialScope& scope,
                                                                    Clock::time_point deadline) {
    std::optional<SecretText> username;
    if (scope.username) username = SecretText(*scope.username);
    std::optional<SecretText> password;
    for (const auto& line : scope.helpers) {
        if (username && password) break;
        bool quit = false;
        auto asked = ask_one_helper(line, scope, username, password, quit, deadline);
        if (!asked) return std::unexpected(asked.error());
        if (quit) return std::unexpected(net_error("authentication failed: a Git credential helper said to quit"));
    }
    if (!username || !password)
        return std::unexpected(net_error("authentication failed: configure a Git credential helper"));
    return HttpCredentials{std::move(*username), std::move(*password)};
}

void report_credentials(const CredentialScope& scope, const HttpCredentials& credentials, CredentialVerdict verdict,
                        Clock::time_point deadline) {
    auto input = helper_input(scope, credentials.username);
    if (!input) return;
    if (credentials.password.view().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return;
    input->pop_back();  // the closing empty line comes after the password
    *input += "password=" + std::string(credentials.password.view()) + "\n\n";
    const std::string action = verdict == CredentialVerdict::Store ? "store" : "erase";
    for (const auto& line : scope.helpers) {
        auto command = helper_command(line);
        if (!command) continue;
        auto ran = run_helper(*command, *input, deadline, action);
        if (ran) wipe_text(ran->output);
    }
    wipe_text(*input);
}

}  // namespace tarvel
