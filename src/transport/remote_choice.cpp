#include "transport/remote_choice.hpp"

#include "git/git_handles.hpp"
#include "git/utf8_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tarvel {

std::expected<std::string, ErrorChain> choose_remote(git_repository* repo,
                                                     const std::optional<std::string>& requested) {
    StrArray listed;
    if (int rc = git_remote_list(&listed.array, repo); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    std::vector<std::string> names;
    for (size_t i = 0; i < listed.array.count; ++i)
        if (is_valid_utf8(listed.array.strings[i])) names.emplace_back(listed.array.strings[i]);

    const auto has = [&](const std::string& name) { return std::ranges::find(names, name) != names.end(); };
    if (requested) {
        if (has(*requested)) return *requested;
        return std::unexpected(ErrorChain::message(fmt::format("no remote named {}", *requested)));
    }
    if (has("origin")) return std::string("origin");
    if (!names.empty()) return names.front();
    return std::unexpected(ErrorChain::message("no remotes configured"));
}

}  // namespace tarvel
