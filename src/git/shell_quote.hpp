#pragma once
// Quoting a word for sh, for the commands git itself runs through the shell.

#include <string>
#include <string_view>

namespace tarvel {

// `text` in single quotes for sh.
std::string single_quoted(std::string_view text);

}  // namespace tarvel
