#include "git/snapshot_reading.hpp"

#include "git/text.hpp"

namespace tarvel {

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

std::unexpected<ErrorChain> part_failure(int code, std::string context) {
    return std::unexpected(ErrorChain::from_libgit2(code).with_context(std::move(context)));
}

bool is_valid_refname(const char* refname) {
    int valid = 0;
    return refname && git_reference_name_is_valid(&valid, refname) == 0 && valid == 1;
}

std::string oid_text(const git_oid* oid) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, oid);
    return hex;
}

}  // namespace tarvel
