/*
 * Decides whether a 401 answer offers HTTP Basic. Each WWW-Authenticate value that passes the
 * visible-text check is split at commas outside quotes, and each piece is tested for a leading
 * basic token.
 */
#include "transport/http/http_challenge.hpp"

namespace tarvel {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Accepts only tab and bytes 0x20 to 0x7e; an empty value passes.
bool is_visible_text(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

// The next blank-separated token at or after `position`, which moves past it.
std::string_view next_token(std::string_view text, std::size_t& position) {
    while (position < text.size() && is_space(text[position])) ++position;
    std::size_t start = position;
    while (position < text.size() && !is_space(text[position])) ++position;
    return text.substr(start, position - start);
}

// Only `text` is folded to lower case, so `lower` must already be lower-case ASCII.
bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string_view> split_challenges(std::string_view value) {
    std::vector<std::string_view> pieces;
    bool quoted = false;
    bool escaped = false;
    std::size_t start = 0;
    // Example: `Basic realm="a,b", Bearer x` gives `Basic realm="a,b"` and ` Bearer x`, because
    // the comma inside quotes does not split.
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quoted) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            pieces.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // With quotes still open at the end, the last piece is dropped, so `Basic realm="a` alone
    // yields no pieces at all.
    if (!quoted) pieces.push_back(value.substr(start));
    return pieces;
}

bool is_basic_challenge(std::string_view challenge) {
    std::size_t position = 0;
    if (!equals_ascii_case_insensitive(next_token(challenge, position), "basic")) return false;
    // A second token starting with '=' marks `basic` as a parameter name, as in `basic =x`, not a
    // scheme. `Basic realm=x` and a lone `Basic` both pass.
    std::string_view second = next_token(challenge, position);
    return !second.starts_with('=');
}

bool offers_basic_challenge(const std::vector<std::string>& values) {
    for (const auto& value : values) {
        if (!is_visible_text(value)) continue;
        for (auto piece : split_challenges(value))
            if (is_basic_challenge(piece)) return true;
    }
    return false;
}

}  // namespace tarvel
