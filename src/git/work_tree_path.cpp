/*
 * Maps repository-relative paths to places under the work tree without leaving it. work_tree_file
 * joins a path to the work-tree root and checks each leading component on disk.
 * normalized_repository_path folds "." and ".." lexically, without touching the disk.
 */
#include "git/work_tree_path.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <iterator>
#include <string>
#include <vector>

namespace tarvel {

std::expected<std::filesystem::path, ErrorChain> work_tree_file(git_repository* repo, std::string_view path) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return refusal("repository has no work tree");
    const std::filesystem::path relative(path);
    if (path.empty() || relative.is_absolute()) return refusal(fmt::format("{} is outside the work tree", path));
    std::filesystem::path reached(workdir);
    // Counts components so the loop can tell the last one. For "a/b/c", only "a" and "a/b" are
    // checked for links. "a/b/" has an empty last component, so "a/b" is checked too.
    std::size_t left = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    for (const auto& part : relative) {
        --left;
        // The empty component after a trailing "/" adds nothing to the path.
        if (part.empty()) continue;
        if (part == "." || part == "..") return refusal(fmt::format("{} is outside the work tree", path));
        reached /= part;
        if (left == 0) break;  // the entry itself may be a link: it is what the operation acts on
        struct stat info {};
        // A component that does not exist yet is no refusal; only an existing symbolic link stops
        // the walk.
        if (::lstat(reached.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return refusal(fmt::format("{} is beyond a symbolic link", path));
    }
    return reached;
}

std::expected<std::string, ErrorChain> normalized_repository_path(std::string_view path) {
    const std::filesystem::path given(path);
    if (path.empty() || given.is_absolute()) return refusal(fmt::format("{} is outside the work tree", path));
    std::vector<std::string> parts;
    for (const auto& part : given) {
        if (part.empty() || part == ".") continue;
        // ".." drops the component before it, so "d/../a" gives "a". "../a" and "a/../../b" run
        // out of components and are refused.
        if (part == "..") {
            if (parts.empty()) return refusal(fmt::format("{} is outside the work tree", path));
            parts.pop_back();
            continue;
        }
        parts.push_back(part.string());
    }
    // A path made only of "." parts, such as "./", names the root itself, which is no file.
    if (parts.empty()) return refusal(fmt::format("{} names no file in the work tree", path));
    std::string normalized = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) normalized += "/" + parts[i];
    return normalized;
}

}  // namespace tarvel
