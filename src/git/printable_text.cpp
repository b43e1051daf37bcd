#include "git/printable_text.hpp"

#include <vesk_format/utf8.hpp>

namespace tarvel {
namespace {

bool is_bidi_format(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string printable_text(std::string_view raw, PrintableOptions options) {
    std::string out;
    out.reserve(std::min<std::size_t>(raw.size(), options.max_code_points * 4));
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < raw.size();) {
        if (count == options.max_code_points) {
            out += "…";
            break;
        }
        const auto decoded = vesk_format::utf8::decode(raw, offset);
        if (decoded.length == 0) {
            out += '?';
            ++offset;
        } else {
            const char32_t c = decoded.code_point;
            if (c == '\n' || c == '\t')
                out += (c == '\n' && options.keep_newlines) ? '\n' : ' ';
            else if (c == '\r')
                ;  // CRLF line ends are one break; a lone CR cannot redraw what came before
            else if (is_control(c) || is_bidi_format(c))
                out += '?';
            else
                out.append(raw.substr(offset, decoded.length));
            offset += decoded.length;
        }
        ++count;
    }
    return out;
}

}  // namespace tarvel
