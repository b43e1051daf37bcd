/*
 * Writes work-tree files the way a checkout would, without ever leaving a half-written target.
 * Content goes to a fresh temporary name, is flushed, and is then renamed over the file. The
 * temporary is made in a staging folder chosen to share a device with the work tree; when rename
 * reports EXDEV, the writer retries in the file's own folder. check_out_blob streams a loose,
 * unfiltered blob when it can. Otherwise it loads the bytes through checkout_content, which
 * applies work-tree filters, and passes them to write_checked_out. take_stat_data copies lstat
 * results into an index entry.
 */
#include "git/atomic_file.hpp"

#include "git/git_handles.hpp"
#include "git/index_transaction.hpp"
#include "git/repository_access.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace tarvel {

namespace {

// Keeps writing after partial writes and retries on EINTR. A zero-byte write counts as failure, so
// the loop cannot spin forever; errno is left for the caller.
bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

mode_t process_umask() {
    // umask returns the old mask only when a new one is set, so the mask is set to 0 and
    // immediately put back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool links_supported(git_repository* repo) {
    const auto config = config_snapshot(repo);
    // When no config can be read, links are assumed to be supported.
    if (!config) return true;
    int value = 1;
    // A nonzero return (such as a missing key) or a true value both allow links. Only an explicit
    // false leads to the target being written as a plain file.
    return git_config_get_bool(&value, config->get(), "core.symlinks") != 0 || value != 0;
}

// A link made under a fresh name in `staging` (`staging_folder`, where a crash's leftover is cleaned
// up later), or beside `file` when that is on another file system, then renamed over it.
std::expected<void, ErrorChain> replace_with_link(const std::filesystem::path& file, const std::string& target,
                                                  const std::filesystem::path& staging) {
    // The counter is shared across calls. A name taken by a leftover moves on to the next number,
    // up to 100 tries per folder; after that the function gives up with EEXIST.
    static std::atomic<unsigned> counter{0};
    for (const std::filesystem::path& folder : {staging, file.parent_path()}) {
        std::filesystem::path temporary;
        bool made = false;
        for (int attempt = 0; !made && attempt < 100; ++attempt) {
            temporary = folder / fmt::format("{}{}", leftover_prefix("write"), counter++);
            made = ::symlink(target.c_str(), temporary.c_str()) == 0;
            if (!made && errno != EEXIST) return std::unexpected(ErrorChain::system_errno(errno));
        }
        if (!made) return std::unexpected(ErrorChain::system_errno(EEXIST));
        // Renaming over the target replaces it in one step. On EXDEV the temporary link is removed
        // and the next folder is tried; any other error is returned at once.
        if (::rename(temporary.c_str(), file.c_str()) == 0) return {};
        const int number = errno;
        ::unlink(temporary.c_str());
        if (number != EXDEV) return std::unexpected(ErrorChain::system_errno(number));
    }
    return std::unexpected(ErrorChain::system_errno(EXDEV));
}

}  // namespace

// A bare repository, which has no workdir, stages in its git dir. Otherwise the git dir is used
// unless it sits on a different device from the work-tree root; then the root itself is used. If
// either stat fails, the git dir is kept.
std::filesystem::path staging_folder(git_repository* repo) {
    const std::filesystem::path git_dir(git_repository_path(repo));
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return git_dir;
    struct stat git_dir_info {}, root_info {};
    if (::stat(git_dir.c_str(), &git_dir_info) == 0 && ::stat(workdir, &root_info) == 0 &&
        git_dir_info.st_dev != root_info.st_dev)
        return std::filesystem::path(workdir);
    return git_dir;
}

std::expected<void, ErrorChain> replace_file_with(const std::filesystem::path& file, mode_t mode,
                                                  const std::filesystem::path& staging,
                                                  const std::function<int(int fd)>& write_to) {
    // Beside the file only when `staging` lies on another file system still (a mount inside the work tree).
    for (const std::filesystem::path& folder : {staging, file.parent_path()}) {
        // mkstemp replaces the trailing XXXXXX in place, so the name must be a writable
        // std::string.
        std::string temporary = (folder / (leftover_prefix("write") + "XXXXXX")).string();
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) return std::unexpected(ErrorChain::system_errno(errno));
        // write_to returns 0 on success or an errno value. fchmod then sets only the permission
        // and special bits (mode & 07777), and fsync flushes the content before the rename.
        int number = write_to(fd);
        bool written = number == 0 && ::fchmod(fd, mode & 07777) == 0 && ::fsync(fd) == 0;
        // After a good write, number takes errno so that a failed fchmod or fsync is reported. If
        // everything succeeded, this value is unused, and a rename failure sets it again below.
        if (number == 0) number = errno;
        // A close that fails after an otherwise good write still counts as failure.
        if (::close(fd) != 0 && written) {
            written = false;
            number = errno;
        }
        if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return {};
        if (written) number = errno;
        ::unlink(temporary.c_str());
        // Only a rename that failed with EXDEV moves on to the next folder. Write, chmod, sync or
        // close failures stop at once.
        if (!written || number != EXDEV) return std::unexpected(ErrorChain::system_errno(number));
    }
    return std::unexpected(ErrorChain::system_errno(EXDEV));
}

std::expected<void, ErrorChain> replace_file_content(const std::filesystem::path& file, std::string_view content,
                                                     mode_t mode, const std::filesystem::path& staging) {
    // A failed write that left errno at zero, such as a zero-byte write, is reported as EIO.
    return replace_file_with(file, mode, staging, [&](int fd) { return write_all(fd, content) ? 0 : (errno ? errno : EIO); });
}

// Prefers the filtered buffer, then the blob's raw bytes, then owned_. A null buffer pointer gives
// an empty view. The view is valid only while this CheckoutContent lives.
std::string_view CheckoutContent::bytes() const {
    if (filtered_) return {filtered_->ptr ? filtered_->ptr : "", filtered_->size};
    if (blob_)
        return {static_cast<const char*>(git_blob_rawcontent(blob_.get())),
                static_cast<std::size_t>(git_blob_rawsize(blob_.get()))};
    return owned_;
}

std::expected<CheckoutContent, ErrorChain> checkout_content(git_repository* repo, const git_oid& id,
                                                            const std::string& path, std::uint32_t mode,
                                                            const git_oid* attributes_from) {
    git_blob* raw = nullptr;
    if (int rc = git_blob_lookup(&raw, repo, &id); rc < 0) return library_failure(rc);
    CheckoutContent content;
    content.blob_.reset(raw, git_blob_free);
    // A symlink blob holds the link target and is never filtered.
    if (mode == GIT_FILEMODE_LINK) return content;
    // Binary or not, the filters decide for themselves, as in a checkout.
    git_filter_options filter_options = GIT_FILTER_OPTIONS_INIT;
    if (attributes_from != nullptr) {
        filter_options.flags |= GIT_FILTER_ATTRIBUTES_FROM_COMMIT;
        filter_options.attr_commit_id = *attributes_from;
    }
    git_filter_list* raw_filters = nullptr;
    if (int rc = git_filter_list_load_ext(&raw_filters, repo, raw, path.c_str(), GIT_FILTER_TO_WORKTREE,
                                          &filter_options);
        rc < 0)
        return library_failure(rc);
    // A null list means no filter applies, so the blob is kept and served raw.
    if (raw_filters == nullptr) return content;  // the blob's bytes are the file's
    // This list only tells whether filtering is needed; git_blob_filter is then handed only the
    // path and options.
    git_filter_list_free(raw_filters);
    git_blob_filter_options options = GIT_BLOB_FILTER_OPTIONS_INIT;
    options.flags = 0;
    if (attributes_from != nullptr) {
        options.flags |= GIT_BLOB_FILTER_ATTRIBUTES_FROM_COMMIT;
        options.attr_commit_id = *attributes_from;
    }
    // The buffer is shared between copies of CheckoutContent. The deleter disposes the library's
    // allocation before freeing the struct itself.
    std::shared_ptr<git_buf> filtered(new git_buf{}, [](git_buf* buf) {
        git_buf_dispose(buf);
        delete buf;
    });
    if (int rc = git_blob_filter(filtered.get(), raw, path.c_str(), &options); rc < 0) return library_failure(rc);
    content.filtered_ = std::move(filtered);
    // Once filtered, the blob is released, since bytes() reads the filtered buffer first.
    content.blob_.reset();
    return content;
}

std::expected<void, ErrorChain> write_checked_out(git_repository* repo, const std::filesystem::path& file,
                                                  std::string_view content, std::uint32_t mode) {
    // A link entry becomes a real symlink only when core.symlinks allows it. Otherwise the target
    // text is written as an ordinary file.
    if (mode == GIT_FILEMODE_LINK && links_supported(repo))
        return replace_with_link(file, std::string(content), staging_folder(repo));
    // Example: an executable entry with umask 022 gives 0777 & ~022 = 0755; any other entry gives
    // 0644.
    const mode_t bits = (mode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0777 : 0666) & ~process_umask();
    return replace_file_content(file, content, bits, staging_folder(repo));
}

namespace {

// The blob's bytes straight from a loose object, in pieces; false where the object database
// cannot stream it (a packed object), and nothing was written.
std::optional<std::expected<void, ErrorChain>> stream_loose_blob(git_repository* repo, const std::filesystem::path& file,
                                                                 const git_oid& id, mode_t bits) {
    git_odb* raw_odb = nullptr;
    // Each failure here returns nullopt, so the caller falls back to loading the whole blob.
    if (git_repository_odb(&raw_odb, repo) != 0) return std::nullopt;
    const GitHandle<git_odb, git_odb_free> odb(raw_odb);
    git_odb_stream* raw_stream = nullptr;
    std::size_t length = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_open_rstream(&raw_stream, &length, &type, odb.get(), &id) != 0) {
        // The stream error is cleared so that the fallback path does not see a stale library
        // error.
        git_error_clear();
        return std::nullopt;
    }
    const GitHandle<git_odb_stream, git_odb_stream_free> stream(raw_stream);
    if (type != GIT_OBJECT_BLOB) return std::nullopt;
    std::size_t left = length;
    bool damaged = false;
    auto written = replace_file_with(file, bits, staging_folder(repo), [&](int fd) {
        // A 1 MiB piece per read keeps memory bounded whatever the blob's size.
        std::string piece(1 << 20, '\0');
        while (left > 0) {
            const int got = git_odb_stream_read(stream.get(), piece.data(), std::min(piece.size(), left));
            // A read of zero or less before length bytes have arrived marks the blob as damaged.
            // Returning EIO makes replace_file_with remove the temporary file.
            if (got <= 0) {
                damaged = true;
                return EIO;
            }
            if (!write_all(fd, std::string_view(piece.data(), static_cast<std::size_t>(got)))) return errno ? errno : EIO;
            left -= static_cast<std::size_t>(got);
        }
        return 0;
    });
    // Damage is reported as an unreadable blob named by its id, not as the EIO the writer
    // returned.
    if (damaged) return std::expected<void, ErrorChain>(std::unexpected(ErrorChain::message("could not read the blob").with_context(git_oid_tostr_s(&id))));
    return written;
}

}  // namespace

std::expected<void, ErrorChain> check_out_blob(git_repository* repo, const std::filesystem::path& file,
                                               const git_oid& id, const std::string& path, std::uint32_t mode) {
    // Only regular and executable blobs may be streamed, and only when no work-tree filter applies
    // to the path.
    if (mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
        git_filter_list* filters = nullptr;
        if (int rc = git_filter_list_load(&filters, repo, nullptr, path.c_str(), GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT);
            rc < 0)
            return library_failure(rc);
        if (filters == nullptr) {
            const mode_t bits = (mode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0777 : 0666) & ~process_umask();
            // nullopt means streaming was not possible. A streamed result, success or error, is
            // final.
            if (auto streamed = stream_loose_blob(repo, file, id, bits)) return std::move(*streamed);
        } else {
            git_filter_list_free(filters);
        }
    }
    auto content = checkout_content(repo, id, path, mode);
    if (!content) return std::unexpected(std::move(content.error()));
    return write_checked_out(repo, file, *content, mode);
}

void take_stat_data(git_index_entry& entry, const std::filesystem::path& file) {
    struct stat info {};
    // If lstat fails, the entry is left unchanged. lstat stats a symlink itself, not its target.
    if (::lstat(file.c_str(), &info) == 0) take_stat_data(entry, info);
}

void take_stat_data(git_index_entry& entry, const struct stat& info) {
    // Seconds, device, inode and size are narrowed to 32 bits; a file of 4 GiB or more keeps only
    // the low 32 bits of its size.
    entry.ctime = {static_cast<std::int32_t>(info.st_ctim.tv_sec), static_cast<std::uint32_t>(info.st_ctim.tv_nsec)};
    entry.mtime = {static_cast<std::int32_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
    entry.dev = static_cast<std::uint32_t>(info.st_dev);
    entry.ino = static_cast<std::uint32_t>(info.st_ino);
    entry.uid = info.st_uid;
    entry.gid = info.st_gid;
    entry.file_size = static_cast<std::uint32_t>(info.st_size);
}

}  // namespace tarvel
