/*
 * Decides whether any attributes file could apply to the given work-tree paths.
 * no_attributes_apply checks the sources in a fixed order: the system and XDG search paths,
 * core.attributesfile, info/attributes in the git and common directories, the index, and finally
 * the work-tree folders above each path. The first source found ends the check with false. The
 * helpers lean toward "present" whenever a lookup fails, so a doubt also gives false.
 */
#include "git/attribute_sources.hpp"

#include "git/git_handles.hpp"
#include "git/repository_access.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <set>
#include <string_view>

namespace tarvel {

namespace {

bool present(const std::filesystem::path& file) {
    struct stat info {};
    // Any lstat failure other than ENOENT (such as EACCES or ELOOP) counts as present, so a path
    // that cannot be checked still blocks the "no attributes" answer.
    return ::lstat(file.c_str(), &info) == 0 || errno != ENOENT;
}

// libgit2 looks for `name` in each folder of the search path of `level`.
bool on_search_path(int level, std::string_view name) {
    GitBuf dirs;
    // If libgit2 cannot report the search path, answer true: an unknown path might hold the file.
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &dirs.buf) < 0) return true;
    const std::string_view list(dirs.buf.ptr ? dirs.buf.ptr : "", dirs.buf.size);
    std::size_t start = 0;
    // The `<=` makes the loop also read the segment after the last separator. For "a:b" (size 3)
    // it reads "a", then "b", then stops with start 4. An empty list runs once with an empty
    // segment, which is skipped.
    while (start <= list.size()) {
        std::size_t end = list.find(GIT_PATH_LIST_SEPARATOR, start);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view dir = list.substr(start, end - start);
        if (!dir.empty() && present(std::filesystem::path(dir) / name)) return true;
        start = end + 1;
    }
    return false;
}

bool configured_attributes_file(git_repository* repo) {
    const auto config = config_snapshot(repo);
    // With no config snapshot, assume a file is configured.
    if (!config) return true;
    GitBuf value;
    const int rc = git_config_get_string_buf(&value.buf, config->get(), "core.attributesfile");
    // Any result other than GIT_ENOTFOUND, errors included, counts as a configured file.
    return rc != GIT_ENOTFOUND;
}

bool index_holds_attributes(git_index* index) {
    constexpr std::string_view name = ".gitattributes";
    const std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view path = git_index_get_byindex(index, i)->path;
        // This matches only a whole final component: "a/.gitattributes" and ".gitattributes"
        // match, "x.gitattributes" does not.
        if (path.ends_with(name) && (path.size() == name.size() || path[path.size() - name.size() - 1] == '/'))
            return true;
    }
    return false;
}

bool work_tree_holds_attributes(const std::filesystem::path& root, const std::vector<std::string>& paths) {
    std::set<std::string_view> folders;
    for (const std::string& path : paths) {
        std::string_view folder(path);
        while (true) {
            const std::size_t slash = folder.find_last_of('/');
            folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
            // For "a/b/c" this inserts "a/b", "a", then "" (the root). A failed insert means that
            // folder and all its ancestors came from an earlier path.
            if (!folders.insert(folder).second) break;  // this folder and those above are known
            if (folder.empty()) break;
        }
    }
    for (std::string_view folder : folders)
        if (present(root / folder / ".gitattributes")) return true;
    return false;
}

}  // namespace

bool no_attributes_apply(git_repository* repo, git_index* index, const std::vector<std::string>& paths) {
    const char* workdir = git_repository_workdir(repo);
    // A bare repository has no work tree to check, so the answer is false.
    if (workdir == nullptr) return false;
    if (on_search_path(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes") || on_search_path(GIT_CONFIG_LEVEL_XDG, "attributes"))
        return false;
    if (configured_attributes_file(repo)) return false;
    const std::filesystem::path git_dir(git_repository_path(repo));
    const std::filesystem::path common_dir(git_repository_commondir(repo));
    // A linked worktree's git directory differs from the common directory, so both info/attributes
    // files are checked.
    if (present(git_dir / "info" / "attributes") || present(common_dir / "info" / "attributes")) return false;
    if (index_holds_attributes(index)) return false;
    return !work_tree_holds_attributes(workdir, paths);
}

}  // namespace tarvel
