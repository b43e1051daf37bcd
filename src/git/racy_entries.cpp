#include "git/racy_entries.hpp"

#include "git/git_handles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

namespace {

// The file's bytes, or absent when it cannot be read as a regular file. O_NONBLOCK: should a FIFO
// have taken the file's place since the lstat, opening it must not wait for a writer.
std::optional<std::string> regular_file_bytes(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    struct stat info {};
    bool read_whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[65536];
    while (read_whole) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_whole = false;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!read_whole) return std::nullopt;
    return bytes;
}

// The blob id git gives the file's content (filtered as `git add` would store it); absent when it
// cannot be read.
std::optional<git_oid> content_id(git_repository* repo, const std::filesystem::path& file, const char* path,
                                  const struct stat& info) {
    std::string bytes;
    if (S_ISLNK(info.st_mode)) {
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
        const ssize_t n = ::readlink(file.c_str(), bytes.data(), bytes.size());
        if (n < 0 || static_cast<std::size_t>(n) == bytes.size()) return std::nullopt;
        bytes.resize(static_cast<std::size_t>(n));
    } else {
        auto read = regular_file_bytes(file);
        if (!read) return std::nullopt;
        git_filter_list* raw = nullptr;
        if (git_filter_list_load(&raw, repo, nullptr, path, GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT) < 0) {
            git_error_clear();
            return std::nullopt;
        }
        if (raw == nullptr) {
            bytes = std::move(*read);
        } else {
            const GitHandle<git_filter_list, git_filter_list_free> filters(raw);
            GitBuf out;
            if (git_filter_list_apply_to_buffer(&out.buf, filters.get(), read->data(), read->size()) < 0) {
                git_error_clear();
                return std::nullopt;
            }
            bytes.assign(out.buf.ptr, out.buf.size);
        }
    }
    git_oid id{};
    if (git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return id;
}

// Whether the file changed in a way only its content shows. A file that is gone, of another
// kind, of another size or modified in another second git sees from its stat data alone; a FIFO,
// socket or device is never opened.
bool changed_unseen(git_repository* repo, const std::filesystem::path& root, const git_index_entry& entry) {
    const std::filesystem::path file = root / entry.path;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
    if (static_cast<std::uint32_t>(info.st_size) != entry.file_size) return false;
    if (static_cast<std::int32_t>(info.st_mtim.tv_sec) != entry.mtime.seconds) return false;
    // Unreadable content counts as changed, as git counts it.
    const auto id = content_id(repo, file, entry.path, info);
    return !id || !git_oid_equal(&*id, &entry.id);
}

}  // namespace

bool is_racy_entry(const git_index_entry& entry, std::int64_t index_mtime_seconds) {
    if (index_mtime_seconds == 0 || entry.mode == GIT_FILEMODE_COMMIT || GIT_INDEX_ENTRY_STAGE(&entry) != 0)
        return false;
    // Not files of the work tree, or no content of their own to compare.
    if (entry.flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)) return false;
    return static_cast<std::int64_t>(entry.mtime.seconds) >= index_mtime_seconds;
}

void smudge_racily_clean_entries(git_index* index, std::int64_t index_mtime_seconds) {
    git_repository* repo = git_index_owner(index);
    const char* workdir = repo ? git_repository_workdir(repo) : nullptr;
    if (workdir == nullptr || index_mtime_seconds == 0) return;
    const std::filesystem::path root(workdir);
    for (std::size_t i = 0, count = git_index_entrycount(index); i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        // Just compared with its file by libgit2, as git skips an entry it has just refreshed.
        if ((entry->flags_extended & GIT_INDEX_ENTRY_UPTODATE) || !is_racy_entry(*entry, index_mtime_seconds))
            continue;
        // The size is only the entry's cached stat data, as libgit2 changes it in place itself;
        // replacing the entry would also drop the cached trees above it.
        if (changed_unseen(repo, root, *entry)) const_cast<git_index_entry*>(entry)->file_size = 0;
    }
}

}  // namespace tarvel
