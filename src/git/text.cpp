#include "git/text.hpp"

#include <cstdlib>

namespace tarvel {

namespace {

// The code points of Unicode's White_Space property.
bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = vesk_format::utf8::decode(text, begin);
        if (d.length == 0 || !is_unicode_space(d.code_point)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               vesk_format::utf8::is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        const auto d = vesk_format::utf8::decode(text, start);
        if (d.length != end - start || !is_unicode_space(d.code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace tarvel
