#pragma once
// The repository's configured filter drivers (`filter.<name>.clean`, `.smudge`, `.required`, chosen
// by the `filter` attribute), run as git runs them: through sh in the work-tree root, the content on
// standard input, the result on standard output, "%f" replaced by the quoted path. libgit2 itself
// only knows its built-in filters, so without this a redacting or Git LFS driver would be bypassed.

#include <string>
#include <string_view>

namespace tarvel {

// Registers the driver filter with libgit2; called once per process by `ensure_libgit2`.
int register_filter_drivers();

// `command` with every "%f" replaced by `path` quoted for sh, and "%%" by "%".
std::string expand_filter_command(std::string_view command, std::string_view path);

}  // namespace tarvel
