#pragma once
// Texts as every layer reads them: UTF-8 checks and repair of raw bytes, the two trims (ASCII for
// what git writes, Unicode for what a user types), and environment values.

#include <vesk_format/utf8.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

inline bool is_valid_utf8(std::string_view bytes) { return vesk_format::utf8::is_valid(bytes); }

// The bytes as UTF-8, with every invalid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) { return vesk_format::utf8::lossy(bytes); }

inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Without leading and trailing ASCII white space: for what git itself writes (messages, headers).
inline std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// Without leading and trailing Unicode white space: for names and messages a user typed, so that
// what enables a button and what the press accepts are one test.
std::string_view trim_unicode_space(std::string_view text);

// Set, valid UTF-8 text of an environment variable; absent otherwise.
std::optional<std::string> environment_text(const char* name);

}  // namespace tarvel
