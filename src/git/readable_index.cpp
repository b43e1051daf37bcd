#include "git/readable_index.hpp"

#include "git/index_format.hpp"

#include <git2/sys/repository.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace tarvel {

namespace {

std::unexpected<ErrorChain> system_failure(int number, const std::filesystem::path& file, std::string_view what) {
    return std::unexpected(ErrorChain::system_errno(number).with_context(fmt::format("{} {}", what, file.string())));
}

std::expected<void, ErrorChain> write_all(int fd, std::string_view bytes, const std::filesystem::path& file) {
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return system_failure(errno, file, "write");
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return {};
}

std::expected<void, ErrorChain> write_file(const std::filesystem::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return system_failure(errno, file, "create");
    auto written = write_all(fd, bytes, file);
    if (::close(fd) != 0 && written) return system_failure(errno, file, "write");
    return written;
}

std::expected<IndexHandle, ErrorChain> open_index_file(const std::filesystem::path& file) {
    git_index* raw = nullptr;
    if (int rc = git_index_open(&raw, file.c_str()); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    return IndexHandle(raw);
}

// Writes the whole index `index_file` stands for to `copy` and opens it, to be written back in
// the version it had.
std::expected<IndexHandle, ErrorChain> open_whole_copy(const std::filesystem::path& index_file,
                                                       const std::filesystem::path& copy) {
    auto whole = whole_index_file(index_file);
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (!*whole) return open_index_file(copy);
    if (auto written = write_file(copy, (*whole)->bytes); !written) return std::unexpected(std::move(written.error()));
    auto index = open_index_file(copy);
    if (index) (void)git_index_set_version(index->get(), (*whole)->version);
    return index;
}

std::filesystem::path index_file_of(git_repository* repo) {
    return std::filesystem::path(git_repository_path(repo)) / "index";
}

// Makes the repository's index the whole index its index file stands for.
std::expected<void, ErrorChain> attach_whole_index(git_repository* repo) {
    const std::filesystem::path index_file = index_file_of(repo);
    auto whole = whole_index_file(index_file);
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (!*whole) return {};
    // Read from a private file that is gone once read: nothing is written for a read, not even in
    // the git directory, and the index keeps its entries when the library looks for changes.
    std::error_code error;
    std::string name = (std::filesystem::temp_directory_path(error) / "tarvel-index-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return system_failure(errno, name, "create");
    auto written = write_all(fd, (*whole)->bytes, name);
    // The copy carries the index's own time, by which the library tells racily clean entries.
    struct stat original {};
    if (written && ::stat(index_file.c_str(), &original) == 0) {
        const std::array<timespec, 2> times{original.st_atim, original.st_mtim};
        (void)::futimens(fd, times.data());
    }
    ::close(fd);
    if (!written) {
        ::unlink(name.c_str());
        return written;
    }
    auto index = open_index_file(name);
    ::unlink(name.c_str());
    if (!index) return std::unexpected(std::move(index.error()));
    (void)git_index_set_version(index->get(), (*whole)->version);
    if (int rc = git_repository_set_index(repo, index->get()); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc));
    // Opened by path the index ignores core.filemode, core.symlinks and core.ignorecase.
    if (int rc = git_index_set_caps(index->get(), GIT_INDEX_CAPABILITY_FROM_OWNER); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc));
    return {};
}

}  // namespace

std::expected<void, ErrorChain> attach_readable_index(git_repository* repo) {
    auto shape = check_index_file(index_file_of(repo));
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (*shape != IndexShape::rewritten) return {};
    return attach_whole_index(repo);
}

std::expected<void, ErrorChain> load_readable_index(git_repository* repo) {
    if (auto attached = attach_readable_index(repo); !attached) return attached;
    auto index = repository_index(repo);
    if (!index) return std::unexpected(std::move(index.error()));
    return {};
}

std::expected<IndexHandle, ErrorChain> repository_index(git_repository* repo) {
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) == 0) return IndexHandle(raw);
    if (auto attached = attach_whole_index(repo); !attached) return std::unexpected(std::move(attached.error()));
    if (int rc = git_repository_index(&raw, repo); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    return IndexHandle(raw);
}

std::expected<IndexHandle, ErrorChain> open_index_copy(const std::filesystem::path& index_file,
                                                       const std::filesystem::path& copy) {
    auto shape = check_index_file(index_file);
    if (!shape) return std::unexpected(std::move(shape.error()));
    std::error_code error;
    switch (*shape) {
        case IndexShape::absent: return open_index_file(copy);
        case IndexShape::rewritten: return open_whole_copy(index_file, copy);
        case IndexShape::readable: break;
    }
    if (!std::filesystem::copy_file(index_file, copy, std::filesystem::copy_options::overwrite_existing, error))
        return system_failure(error.value(), index_file, "copy");
    if (auto index = open_index_file(copy)) return index;
    // git does not check the checksum when it reads; neither is it checked here, past the file's shape.
    return open_whole_copy(index_file, copy);
}

std::expected<void, ErrorChain> reread_index_copy(git_index* index, const std::filesystem::path& copy) {
    if (git_index_read(index, 1) == 0) return {};
    auto whole = whole_index_file(copy);
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (*whole) {
        if (auto written = write_file(copy, (*whole)->bytes); !written) return written;
    }
    if (int rc = git_index_read(index, 1); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    if (*whole) (void)git_index_set_version(index, (*whole)->version);
    return {};
}

bool index_skips_hash(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) return false;
    const ConfigHandle config(raw);
    int value = 0;
    if (git_config_get_bool(&value, config.get(), "index.skipHash") == 0) return value != 0;
    return git_config_get_bool(&value, config.get(), "feature.manyFiles") == 0 && value != 0;
}

std::expected<void, ErrorChain> clear_index_checksum(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return system_failure(errno, file, "write");
    struct stat info {};
    constexpr std::array<char, 20> zeros{};
    std::expected<void, ErrorChain> done;
    errno = 0;
    if (::fstat(fd, &info) != 0) done = system_failure(errno, file, "write");
    else if (info.st_size < static_cast<off_t>(zeros.size()) ||
             ::pwrite(fd, zeros.data(), zeros.size(), info.st_size - static_cast<off_t>(zeros.size())) !=
                 static_cast<ssize_t>(zeros.size()))
        done = system_failure(errno != 0 ? errno : EIO, file, "write");
    if (::close(fd) != 0 && done) done = system_failure(errno, file, "write");
    return done;
}

}  // namespace tarvel
