#pragma once
// The repository's configured filter drivers (`filter.<name>.clean`, `.smudge`, `.required`, chosen
// by the `filter` attribute), run as git runs them: through sh in the work-tree root, the content on
// standard input, the result on standard output, "%f" replaced by the quoted path. libgit2 itself
// only knows its built-in filters, so without this a redacting or Git LFS driver would be bypassed.

#include "git/error_chain.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tarvel {

// A failure a configured filter caused gets the filter named in its outermost text, which is all
// the status line shows ("filter 'lfs' failed on a.bin"); any other failure is left as it is.
ErrorChain name_failing_filter(ErrorChain chain);

template <typename T>
std::expected<T, ErrorChain> naming_failing_filter(std::expected<T, ErrorChain> result) {
    if (result) return result;
    return std::unexpected(name_failing_filter(std::move(result.error())));
}

// Sets a filter's failure as libgit2's error and remembers it, so that `name_failing_filter` puts
// `named` outermost; returns the code the filter callback returns.
int report_filter_failure(std::string text, std::string named);

// Registers the driver filter with libgit2; called once per process by `ensure_libgit2`.
int register_filter_drivers();

// `command` with every "%f" replaced by `path` quoted for sh, and "%%" by "%".
std::string expand_filter_command(std::string_view command, std::string_view path);

}  // namespace tarvel
