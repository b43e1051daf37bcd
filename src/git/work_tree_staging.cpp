#include "git/work_tree_staging.hpp"

#include "git/attribute_sources.hpp"
#include "git/case_renames.hpp"
#include "git/git_handles.hpp"
#include "git/repository_access.hpp"
#include "git/sparse_entries.hpp"
#include "git/text.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

namespace {

struct Change {
    std::string path;
    bool exists = false;
    bool plain = false;  // modified, new or type-changed: no conflict to resolve
    std::optional<git_oid> gitlink;  // a nested repository, staged as its checked-out commit
};

// The commit checked out in the nested repository at `folder`; absent when there is none (no
// repository, or one without a commit yet, which git cannot add either).
std::optional<git_oid> nested_repository_head(const std::filesystem::path& folder) {
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const RepositoryHandle nested(raw);
    git_oid head{};
    if (git_reference_name_to_id(&head, nested.get(), "HEAD") != 0) {
        git_error_clear();
        return std::nullopt;
    }
    return head;
}

std::expected<std::vector<Change>, int> work_tree_changes(git_repository* repo, git_index* index) {
    // Asked first: refreshing the index below would rename such an entry after its file.
    const std::vector<std::string> renamed_in_case = entries_missing_by_exact_name(repo, index);
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    // Entries whose stat data went stale while their content stayed (a chmod with core.filemode
    // off, say) are refreshed as git add refreshes them, so git does not take them for modified.
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                    GIT_DIFF_UPDATE_INDEX;
    git_diff* raw = nullptr;
    if (int rc = git_diff_index_to_workdir(&raw, repo, index, &options); rc < 0) return std::unexpected(rc);
    const DiffHandle diff(raw);
    std::vector<Change> changes;
    const std::optional<std::string> git_dir = git_dir_in_work_tree(repo);
    const std::size_t count = git_diff_num_deltas(diff.get());
    changes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        const std::string_view path(delta->old_file.path);
        // An untracked nested repository reaches us as its folder ("nested/"): `git add -A` adds it
        // as a gitlink to its checked-out commit (an embedded repository), and leaves it when it
        // has no commit yet.
        if (delta->status == GIT_DELTA_UNTRACKED && path.ends_with('/')) {
            const char* workdir = git_repository_workdir(repo);
            const std::string_view folder = path.substr(0, path.size() - 1);
            if (!workdir || !is_valid_utf8(folder)) continue;
            if (auto head = nested_repository_head(std::filesystem::path(workdir) / folder))
                changes.push_back({std::string(folder), true, true, *head});
            continue;
        }
        // A git directory kept inside the work tree is the repository itself, never its content.
        if (git_dir && path.starts_with(*git_dir)) continue;
        // The change lists cannot show a path that is not UTF-8, so it is left as it is rather than
        // committed unseen.
        if (!is_valid_utf8(path)) continue;
        // Files a sparse checkout keeps out of the work tree are not deletions to stage.
        if (is_skip_worktree(index, path)) continue;
        const bool plain = delta->status == GIT_DELTA_MODIFIED || delta->status == GIT_DELTA_UNTRACKED ||
                           delta->status == GIT_DELTA_TYPECHANGE;
        changes.push_back({std::string(path), (delta->new_file.flags & GIT_DIFF_FLAG_EXISTS) != 0, plain});
    }
    // A file renamed in case only is its deletion to git; the new name is taken for the old file.
    for (const std::string& gone : renamed_in_case) {
        std::erase_if(changes, [&](const Change& change) {
            return change.path.size() == gone.size() && ::strncasecmp(change.path.c_str(), gone.c_str(), gone.size()) == 0;
        });
        changes.push_back({gone, false, false});
    }
    return changes;
}

bool config_flag(git_config* config, const char* key, bool fallback) {
    int value = 0;
    const int rc = git_config_get_bool(&value, config, key);
    return rc == 0 ? value != 0 : fallback;
}

// The index entry's mode comes straight from the file only where the configuration trusts it.
bool file_modes_trusted(git_repository* repo) {
    const auto config = config_snapshot(repo);
    if (!config) return false;
    return config_flag(config->get(), "core.filemode", true) && config_flag(config->get(), "core.symlinks", true) &&
           !config_flag(config->get(), "core.ignorecase", false);
}

// Whether the files can go in as they are: nothing in the attributes or the configuration (such
// as core.autocrlf) would make libgit2 filter any of them.
bool unfiltered(git_repository* repo, git_index* index, const std::vector<std::string>& paths) {
    if (paths.empty() || !file_modes_trusted(repo) || !no_attributes_apply(repo, index, paths)) return false;
    git_filter_list* filters = nullptr;
    if (git_filter_list_load(&filters, repo, nullptr, paths.front().c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT) < 0)
        return false;
    if (filters == nullptr) return true;
    git_filter_list_free(filters);
    return false;
}

// Larger files go through libgit2's own streaming path instead of memory.
constexpr off_t largest_buffered_file = 16 * 1024 * 1024;

bool read_all(int fd, std::string& content, std::size_t size) {
    content.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, content.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    char extra;
    return ::read(fd, &extra, 1) == 0;  // grown since the lstat: let libgit2 take it
}

// A file's content as libgit2 would store it without filters (a link's content is its target);
// empty when the file is of another kind, too large or changed under us.
std::optional<std::string> raw_content(const std::filesystem::path& file, const struct stat& info) {
    std::string content;
    if (S_ISLNK(info.st_mode)) {
        content.resize(static_cast<std::size_t>(info.st_size) + 1);
        const ssize_t n = ::readlink(file.c_str(), content.data(), content.size());
        if (n < 0 || static_cast<std::size_t>(n) != static_cast<std::size_t>(info.st_size)) return std::nullopt;
        content.resize(static_cast<std::size_t>(n));
        return content;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > largest_buffered_file) return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    const bool read = read_all(fd, content, static_cast<std::size_t>(info.st_size));
    ::close(fd);
    if (!read) return std::nullopt;
    return content;
}

git_index_entry entry_from_stat(const struct stat& info, const git_oid& id, const std::string& path) {
    git_index_entry entry{};
    entry.ctime = {static_cast<int32_t>(info.st_ctim.tv_sec), static_cast<uint32_t>(info.st_ctim.tv_nsec)};
    entry.mtime = {static_cast<int32_t>(info.st_mtim.tv_sec), static_cast<uint32_t>(info.st_mtim.tv_nsec)};
    entry.dev = static_cast<uint32_t>(info.st_dev);
    entry.ino = static_cast<uint32_t>(info.st_ino);
    entry.uid = info.st_uid;
    entry.gid = info.st_gid;
    entry.file_size = static_cast<uint32_t>(info.st_size);
    entry.mode = S_ISLNK(info.st_mode)       ? GIT_FILEMODE_LINK
                 : (info.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE
                                            : GIT_FILEMODE_BLOB;
    entry.id = id;
    entry.path = path.c_str();
    // Just compared with the file: writing the index must not take it for racily clean.
    entry.flags_extended = GIT_INDEX_ENTRY_UPTODATE;
    return entry;
}

// Stages one file with the content read here; the stat is taken before the read, so a change
// made meanwhile shows as a stat difference later. Anything unusual goes through libgit2.
int add_unfiltered(git_repository* repo, git_index* index, const std::filesystem::path& root, const Change& change) {
    const std::filesystem::path file = root / change.path;
    struct stat info {};
    if (!change.plain || ::lstat(file.c_str(), &info) != 0) return git_index_add_bypath(index, change.path.c_str());
    auto content = raw_content(file, info);
    if (!content) return git_index_add_bypath(index, change.path.c_str());
    git_oid id{};
    if (int rc = git_blob_create_from_buffer(&id, repo, content->data(), content->size()); rc < 0) return rc;
    const git_index_entry entry = entry_from_stat(info, id, change.path);
    return git_index_add(index, &entry);
}

int add_gitlink(git_index* index, const std::filesystem::path& root, const Change& change) {
    git_index_entry entry{};
    struct stat info {};
    if (::lstat((root / change.path).c_str(), &info) == 0) entry = entry_from_stat(info, *change.gitlink, change.path);
    entry.mode = GIT_FILEMODE_COMMIT;
    entry.id = *change.gitlink;
    entry.path = change.path.c_str();
    entry.file_size = 0;
    entry.flags_extended = 0;
    return git_index_add(index, &entry);
}

}  // namespace

bool special_file_at(const std::filesystem::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode) &&
           !S_ISDIR(info.st_mode);
}

std::unexpected<ErrorChain> special_file_refusal(const std::string& path) {
    return refusal(path + ": can only add regular files, symbolic links or git-directories");
}

std::expected<void, ErrorChain> stage_work_tree_changes(git_repository* repo, git_index* index) {
    auto changes = work_tree_changes(repo, index);
    if (!changes) return library_failure(changes.error());
    std::vector<std::string> added;
    for (const Change& change : *changes)
        if (change.exists && !change.gitlink) added.push_back(change.path);
    const bool direct = unfiltered(repo, index, added);
    const std::filesystem::path root(git_repository_workdir(repo) ? git_repository_workdir(repo) : "");
    // The library takes such a file for gone; asked before anything is staged.
    if (!root.empty()) {
        for (const Change& change : *changes)
            if (special_file_at(root / change.path)) return special_file_refusal(change.path);
    }
    for (const Change& change : *changes) {
        int rc = 0;
        if (!change.exists) rc = git_index_remove_bypath(index, change.path.c_str());
        else if (change.gitlink) rc = add_gitlink(index, root, change);
        else if (direct) rc = add_unfiltered(repo, index, root, change);
        else rc = git_index_add_bypath(index, change.path.c_str());
        if (rc < 0) return library_failure(rc);
    }
    return {};
}

}  // namespace tarvel
