/*
 * Strict UTF-8 routines built on a single decoder. lead_of sorts the first byte by sequence
 * length, and decode gathers the continuation bits and rejects overlong, surrogate and
 * out-of-range values. is_valid, lossy and the bidi functions walk a string and call decode at
 * each offset, and append encodes in the other direction.
 */
#include "vesk_format/utf8.hpp"

namespace vesk_format::utf8 {

namespace {

// A length of 0 marks a byte that cannot start a sequence.
struct Lead {
    std::size_t length = 0;
    char32_t bits = 0;
    char32_t min = 0;  // the smallest value a sequence of this length may encode
};

Lead lead_of(unsigned char byte) {
    if (byte < 0x80) return {1, byte, 0};
    // min of 0x80 lets decode reject overlong forms such as C0 80, which would otherwise give 0.
    if ((byte & 0xE0) == 0xC0) return {2, static_cast<char32_t>(byte & 0x1F), 0x80};
    if ((byte & 0xF0) == 0xE0) return {3, static_cast<char32_t>(byte & 0x0F), 0x800};
    if ((byte & 0xF8) == 0xF0) return {4, static_cast<char32_t>(byte & 0x07), 0x10000};
    // Continuation bytes (10xxxxxx) and 0xF8 to 0xFF start nothing.
    return {};
}

}  // namespace

Decoded decode(std::string_view bytes, std::size_t offset) {
    const Lead lead = lead_of(static_cast<unsigned char>(bytes[offset]));
    // A sequence cut off by the end of the input is rejected before any byte past the end is read.
    if (lead.length == 0 || offset + lead.length > bytes.size()) return {};
    char32_t cp = lead.bits;
    for (std::size_t k = 1; k < lead.length; ++k) {
        const auto byte = static_cast<unsigned char>(bytes[offset + k]);
        if (!is_continuation(byte)) return {};
        // Each continuation byte adds six bits: E2 82 AC gives ((0x2 << 6 | 0x02) << 6) | 0x2C =
        // 0x20AC.
        cp = (cp << 6) | (byte & 0x3F);
    }
    // F4 90 80 80 decodes to 0x110000 and ED A0 80 to the surrogate 0xD800; both are refused.
    if (cp < lead.min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, lead.length};
}

bool is_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII bytes are always valid on their own, so they skip decode.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = decode(bytes, i).length;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = decode(bytes, i).length;
        if (n == 0) {
            out += replacement;
            // Only the one failing byte is replaced before decoding resumes, so E2 82 followed by
            // 'A' gives two replacements and then 'A'.
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_bidi_format(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool has_bidi_format(std::string_view bytes) {
    // Every one of them is encoded from a lead byte of 0xD8 or 0xE2.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead != 0xD8 && lead != 0xE2) continue;
        const Decoded d = decode(bytes, i);
        if (d.length != 0 && is_bidi_format(d.code_point)) return true;
    }
    return false;
}

std::string bidi_format_shown(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode(bytes, i);
        if (d.length == 0) {
            // Bytes that start no valid sequence are copied unchanged, so this only removes
            // reordering and does no UTF-8 repair.
            out += bytes[i++];
            continue;
        }
        // Each bidi character, two or three bytes long, becomes the three bytes of U+FFFD, so the
        // output can be longer than the input.
        if (is_bidi_format(d.code_point)) out += replacement;
        else out.append(bytes.substr(i, d.length));
        i += d.length;
    }
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes for U+0080 to U+07FF: U+00E9 gives C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // No range check here; a value above U+10FFFF or a surrogate is encoded anyway.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace vesk_format::utf8
