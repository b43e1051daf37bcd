#include "git/repo_snapshot.hpp"

#include <vesk_format/utf8.hpp>

namespace tarvel {

RepoSnapshot empty_snapshot() { return RepoSnapshot{}; }

std::string short_id(std::string_view id) {
    // Count code points, so a short id never splits a multi-byte character.
    std::size_t end = 0;
    for (int taken = 0; end < id.size() && taken < 7; ++taken) {
        ++end;
        while (end < id.size() && vesk_format::utf8::is_continuation(static_cast<unsigned char>(id[end]))) ++end;
    }
    return std::string(id.substr(0, end));
}

}  // namespace tarvel
