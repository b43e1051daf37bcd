#pragma once
// How one credential.helper line becomes a command: the shell form ("!..."), an absolute executable,
// or a "git credential-<name>" helper, each run through `sh -c`, with a direct run for the latter two
// where no shell is installed.

#include "git/error_chain.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct HelperCommand {
    std::string shell_command;  // given to `sh -c` with " get" appended
    // The same command without a shell (program first, "get" still to be appended); absent for the
    // "!" form, which only runs through the shell.
    std::optional<std::vector<std::string>> direct;
};

std::expected<HelperCommand, LibraryError> helper_command(std::string_view line);

// Words as a POSIX shell splits them (blanks, single and double quotes, backslashes); nothing for
// unterminated quoting.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

// Whether the command holds expansions, globs, redirections or other shell syntax.
bool needs_shell(std::string_view command);

// "//..." or "\\..." or a drive path such as "C:/..." or "C:\...".
bool is_absolute_helper_path(std::string_view word);

}  // namespace tarvel
