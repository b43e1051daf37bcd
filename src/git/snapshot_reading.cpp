#include "git/snapshot_reading.hpp"

#include "git/utf8_text.hpp"

namespace tarvel {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::string> utf8_text(const char* text) {
    if (!text) return std::nullopt;
    const std::string_view view(text);
    if (!is_valid_utf8(view)) return std::nullopt;
    return std::string(view);
}

std::vector<std::string> utf8_strings(const git_strarray& array) {
    std::vector<std::string> strings;
    strings.reserve(array.count);
    for (std::size_t i = 0; i < array.count; ++i) {
        if (auto text = utf8_text(array.strings[i])) strings.push_back(std::move(*text));
    }
    return strings;
}

std::string oid_text(const git_oid* oid) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, oid);
    return hex;
}

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace tarvel
