#pragma once
// UTF-8 checks for texts that come from the repository as raw bytes, in the program's own words;
// the implementation is the SDK's one (vesk_ui/utf8.hpp), shared by every layer.

#include <vesk_ui/utf8.hpp>

#include <string>
#include <string_view>

namespace tarvel {

inline bool is_valid_utf8(std::string_view bytes) { return vesk_ui::utf8::is_valid(bytes); }

// The bytes as UTF-8, with every invalid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) { return vesk_ui::utf8::lossy(bytes); }

}  // namespace tarvel
