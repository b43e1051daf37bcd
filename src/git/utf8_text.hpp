#pragma once
// UTF-8 checks for texts that come from the repository as raw bytes.

#include <string>
#include <string_view>

namespace tarvel {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tarvel
