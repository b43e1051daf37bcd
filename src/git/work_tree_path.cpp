#include "git/work_tree_path.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <iterator>

namespace tarvel {

std::expected<std::filesystem::path, ErrorChain> work_tree_file(git_repository* repo, std::string_view path) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return refusal("repository has no work tree");
    const std::filesystem::path relative(path);
    if (path.empty() || relative.is_absolute()) return refusal(fmt::format("{} is outside the work tree", path));
    std::filesystem::path reached(workdir);
    std::size_t left = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    for (const auto& part : relative) {
        --left;
        if (part.empty()) continue;
        if (part == "." || part == "..") return refusal(fmt::format("{} is outside the work tree", path));
        reached /= part;
        if (left == 0) break;  // the entry itself may be a link: it is what the operation acts on
        struct stat info {};
        if (::lstat(reached.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return refusal(fmt::format("{} is beyond a symbolic link", path));
    }
    return reached;
}

}  // namespace tarvel
