#pragma once
// UTF-8 decoding, checking and repair: the one implementation every layer uses. Strict: overlong
// forms, surrogates and values above U+10FFFF are not valid.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk_format::utf8 {

inline constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;  // 0 when the bytes at the offset start no valid sequence
};

// The sequence starting at `offset` (which must be inside `bytes`).
Decoded decode(std::string_view bytes, std::size_t offset);

inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_valid(std::string_view bytes);

// The bytes with every byte that starts no valid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069): invisible, they reorder the text around them, so that one name can read as another.
bool is_bidi_format(char32_t code_point);
bool has_bidi_format(std::string_view bytes);
// The bytes with each of them replaced by U+FFFD: shown, and reordering nothing.
std::string bidi_format_shown(std::string_view bytes);

// Appends the encoding of `code_point` (which must be a valid scalar value).
void append(std::string& out, char32_t code_point);

}  // namespace vesk_format::utf8
