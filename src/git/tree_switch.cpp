#include "git/tree_switch.hpp"

#include "git/atomic_file.hpp"
#include "git/git_handles.hpp"
#include "git/index_transaction.hpp"
#include "git/work_tree_path.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarvel {

namespace {

struct Changes {
    std::vector<std::string> written;  // added or changed in `to`
    std::vector<std::string> removed;  // gone in `to`
    // Submodules: only their index entries follow `to`, and the empty folder git makes for one.
    std::vector<std::string> links_written;
    std::vector<std::string> links_removed;
};

bool is_gitlink(const git_diff_file& file) { return file.mode == GIT_FILEMODE_COMMIT; }

std::expected<Changes, ErrorChain> changes_between(git_repository* repo, git_tree* from, git_tree* to) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
    git_diff* raw = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw, repo, from, to, &options); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc));
    const DiffHandle diff(raw);
    Changes changes;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        const bool had = delta->status != GIT_DELTA_ADDED && !is_gitlink(delta->old_file);
        const bool has = delta->status != GIT_DELTA_DELETED && !is_gitlink(delta->new_file);
        if (had && !has) changes.removed.push_back(delta->old_file.path);
        if (has) changes.written.push_back(delta->new_file.path);
        const bool had_link = delta->status != GIT_DELTA_ADDED && is_gitlink(delta->old_file);
        const bool has_link = delta->status != GIT_DELTA_DELETED && is_gitlink(delta->new_file);
        if (had_link && !has_link) changes.links_removed.push_back(delta->old_file.path);
        if (has_link) changes.links_written.push_back(delta->new_file.path);
    }
    return changes;
}

// A folder in the git directory (same file system as the work tree) that is removed with its content.
class StagingFolder {
public:
    explicit StagingFolder(std::string path) : path_(std::move(path)) {}
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::unexpected<ErrorChain> system_failure() { return std::unexpected(ErrorChain::system_errno(errno)); }

// Removes the now empty folders above a removed file, up to the work-tree root.
void remove_empty_parents(const std::filesystem::path& root, std::filesystem::path folder) {
    while (folder != root && folder.string().size() > root.string().size() && ::rmdir(folder.c_str()) == 0)
        folder = folder.parent_path();
}

int put_entry(git_index* index, git_tree* to, const std::string& path, const std::filesystem::path& file) {
    git_tree_entry* raw = nullptr;
    if (int rc = git_tree_entry_bypath(&raw, to, path.c_str()); rc < 0) return rc;
    const TreeEntryHandle found(raw);
    git_index_entry entry{};
    entry.mode = git_tree_entry_filemode_raw(found.get());
    entry.id = *git_tree_entry_id(found.get());
    entry.path = path.c_str();
    // The file's stat data, so the next status need not read it again; a submodule has none.
    if (entry.mode != GIT_FILEMODE_COMMIT) take_stat_data(entry, file);
    return git_index_add(index, &entry);
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists_as_other_than_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// What stands where a file of the target goes must give way without losing anything: a folder
// only when everything in it goes with the switch, a file above it only when it is one the switch
// removes. git refuses the folder case up front too; it would delete such a file.
std::expected<void, ErrorChain> check_nothing_in_the_way(const std::filesystem::path& root, const Changes& changes) {
    const std::set<std::string> removed(changes.removed.begin(), changes.removed.end());
    for (const std::string& path : changes.written) {
        if (is_folder(root / path)) {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(root / path, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                if (it->is_directory(error) && !it->is_symlink(error)) continue;
                if (!removed.contains(std::filesystem::relative(it->path(), root).string())) {
                    SwitchBlockers lost;
                    lost.folders.insert(path);
                    return std::unexpected(blocked_switch(lost, SwitchWords::Checkout));
                }
            }
            if (error) return std::unexpected(ErrorChain::system(error));
        }
        for (std::filesystem::path above = std::filesystem::path(path).parent_path(); !above.empty();
             above = above.parent_path())
            if (exists_as_other_than_directory(root / above) && !removed.contains(above.string()))
                return refusal(fmt::format("the untracked file {} stands where {} would go", above.string(), path));
    }
    return {};
}

// No path may be reached through a symbolic link: writing or removing it would act outside the work tree.
std::expected<void, ErrorChain> check_paths(git_repository* repo, const Changes& changes) {
    for (const auto* paths : {&changes.removed, &changes.written, &changes.links_removed, &changes.links_written})
        for (const std::string& path : *paths)
            if (auto file = work_tree_file(repo, path); !file) return std::unexpected(std::move(file.error()));
    if (const char* workdir = git_repository_workdir(repo))
        return check_nothing_in_the_way(workdir, changes);
    return {};
}

// As many paths as a refusal lists before it only counts the rest.
constexpr std::size_t listed_paths = 20;

std::string listed(const std::set<std::string>& paths) {
    std::string text;
    std::size_t count = 0;
    for (const std::string& path : paths) {
        if (count == listed_paths) break;
        if (count++ > 0) text += ", ";
        text += path;
    }
    if (paths.size() > listed_paths) text += fmt::format(" and {} more", paths.size() - listed_paths);
    return text;
}

struct BlockerSearch {
    SwitchBlockers found;
    git_index* index;
};

// Sorts each path libgit2's safe checkout refuses as git does: a path the index holds is a local
// change (staged or not); otherwise an untracked file, or a folder of them, is in the way.
int note_blocker(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                 const git_diff_file* /*target*/, const git_diff_file* workdir, void* payload) {
    if (why != GIT_CHECKOUT_NOTIFY_CONFLICT || path == nullptr) return 0;
    auto& search = *static_cast<BlockerSearch*>(payload);
    std::size_t position = 0;
    if (baseline != nullptr || git_index_find(&position, search.index, path) == 0) {
        search.found.changed.insert(path);
        return 0;
    }
    // What stands in the way may be above the path: a file where the target has a folder.
    std::string in_the_way = workdir && workdir->path ? workdir->path : path;
    if (workdir && workdir->mode == GIT_FILEMODE_TREE) {
        while (in_the_way.ends_with('/')) in_the_way.pop_back();
        search.found.folders.insert(std::move(in_the_way));
    } else {
        search.found.untracked.insert(std::move(in_the_way));
    }
    return 0;
}

}  // namespace

std::expected<void, ErrorChain> check_work_tree_switch(git_repository* repo, git_tree* from, git_tree* to) {
    auto changes = changes_between(repo, from, to);
    if (!changes) return std::unexpected(std::move(changes.error()));
    return check_paths(repo, *changes);
}

std::expected<void, ErrorChain> switch_work_tree(git_repository* repo, git_index* index, git_tree* from, git_tree* to) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return std::unexpected(ErrorChain::message("repository has no work tree"));
    const std::filesystem::path root(workdir);
    auto changes = changes_between(repo, from, to);
    if (!changes) return std::unexpected(std::move(changes.error()));
    if (auto inside = check_paths(repo, *changes); !inside) return inside;

    std::string staging_name = (std::filesystem::path(git_repository_path(repo)) / (leftover_prefix("checkout") + "XXXXXX")).string();
    if (::mkdtemp(staging_name.data()) == nullptr) return system_failure();
    const StagingFolder staging(staging_name);
    if (!changes->written.empty()) {
        std::vector<char*> paths;
        for (std::string& path : changes->written) paths.push_back(path.data());
        git_checkout_options options;
        git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
        options.checkout_strategy = (options.checkout_strategy & ~0xFu) | GIT_CHECKOUT_FORCE |
                                    GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH | GIT_CHECKOUT_DONT_UPDATE_INDEX;
        options.target_directory = staging.path().c_str();
        options.paths = {paths.data(), paths.size()};
        // Measured against nothing, so that every path is written: against HEAD, the library
        // leaves out a path whose type changes (a folder that becomes a file).
        git_index* empty_raw = nullptr;
        if (int rc = git_index_new(&empty_raw); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
        const IndexHandle empty(empty_raw);
        options.baseline_index = empty.get();
        if (int rc = git_checkout_tree(repo, reinterpret_cast<git_object*>(to), &options); rc < 0)
            return std::unexpected(ErrorChain::from_libgit2(rc));
    }
    // Removals first: a file may give way to a folder of the same name.
    for (const std::string& path : changes->removed) {
        const auto file = root / path;
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return system_failure();
        remove_empty_parents(root, file.parent_path());
        if (index) (void)git_index_remove(index, path.c_str(), 0);
    }
    // As git: a submodule's folder goes when it is empty, and a new one gets an empty folder.
    for (const std::string& path : changes->links_removed) {
        const auto folder = root / path;
        if (::rmdir(folder.c_str()) == 0) remove_empty_parents(root, folder.parent_path());
        if (index) (void)git_index_remove(index, path.c_str(), 0);
    }
    for (const std::string& path : changes->links_written) {
        const auto folder = root / path;
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return std::unexpected(ErrorChain::system(error));
        if (index) {
            if (int rc = put_entry(index, to, path, folder); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
        }
    }
    for (const std::string& path : changes->written) {
        const auto file = root / path;
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) return std::unexpected(ErrorChain::system(error));
        // A folder left empty by the removals (or empty before) gives way, as with git.
        if (is_folder(file)) ::rmdir(file.c_str());
        if (::rename((std::filesystem::path(staging.path()) / path).c_str(), file.c_str()) != 0)
            return system_failure();
        if (index) {
            if (int rc = put_entry(index, to, path, file); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
        }
    }
    return {};
}

std::expected<SwitchBlockers, ErrorChain> switch_blockers(git_repository* repo, git_object* target) {
    git_index* index_raw = nullptr;
    if (int rc = git_repository_index(&index_raw, repo); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    const IndexHandle index(index_raw);
    BlockerSearch search{{}, index.get()};
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    // Named explicitly: with the low strategy bits cleared this libgit2 only pretends to check out.
    options.checkout_strategy = (options.checkout_strategy & ~0xFu) | GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DRY_RUN;
    options.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
    options.notify_cb = note_blocker;
    options.notify_payload = &search;
    const int rc = git_checkout_tree(repo, target, &options);
    // The files named say more than the library's own count ("2 conflicts prevent checkout").
    if (rc < 0 && !(rc == GIT_ECONFLICT && !search.found.empty()))
        return std::unexpected(ErrorChain::from_libgit2(rc));
    return std::move(search.found);
}

ErrorChain blocked_switch(const SwitchBlockers& blockers, SwitchWords words) {
    const std::string_view by = words == SwitchWords::Checkout ? "checkout" : "merge";
    const std::string_view before = words == SwitchWords::Checkout ? "switch branches" : "merge";
    std::vector<std::string> parts;
    if (!blockers.changed.empty())
        parts.push_back(fmt::format("Your local changes to the following files would be overwritten by {}: {}. "
                                    "Please commit your changes or stash them before you {}.",
                                    by, listed(blockers.changed), before));
    if (!blockers.folders.empty())
        parts.push_back(fmt::format("Updating the following directories would lose untracked files in them: {}",
                                    listed(blockers.folders)));
    if (!blockers.untracked.empty())
        parts.push_back(fmt::format("The following untracked working tree files would be overwritten by {}: {}. "
                                    "Please move or remove them before you {}.",
                                    by, listed(blockers.untracked), before));
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += text.ends_with('.') ? " " : ". ";
        text += part;
    }
    return ErrorChain::message(std::move(text));
}

std::expected<void, ErrorChain> check_switch_safe(git_repository* repo, git_object* target, SwitchWords words) {
    auto blockers = switch_blockers(repo, target);
    if (!blockers) return std::unexpected(std::move(blockers.error()));
    if (!blockers->empty()) return std::unexpected(blocked_switch(*blockers, words));
    return {};
}

}  // namespace tarvel
