#include "git/index_transaction.hpp"

#include <git2/sys/repository.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvel {

namespace {

std::filesystem::path lock_path(const std::filesystem::path& index_path) { return index_path.string() + ".lock"; }

// Lives beside the index, so the final rename stays on one file system. Only the holder of the
// index lock touches it, so one name is enough; a copy left by a crash is simply replaced.
std::filesystem::path copy_path(const std::filesystem::path& index_path) { return index_path.string() + ".tarvel"; }

std::unexpected<ErrorChain> system_failure(int number, const std::filesystem::path& file, std::string_view what) {
    return std::unexpected(ErrorChain::system_errno(number).with_context(fmt::format("{} {}", what, file.string())));
}

}  // namespace

ErrorChain locked_failure(const std::filesystem::path& file) {
    return ErrorChain(LibraryError{
        fmt::format("failed to lock '{}': another git process seems to be running in this repository", file.string()),
        GIT_ERROR_OS, GIT_ELOCKED});
}

std::expected<IndexTransaction, ErrorChain> IndexTransaction::begin(git_repository* repo) {
    const std::filesystem::path index_path = std::filesystem::path(git_repository_path(repo)) / "index";
    const std::filesystem::path lock = lock_path(index_path);
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return std::unexpected(locked_failure(lock));
        return system_failure(errno, lock, "create");
    }
    ::close(fd);
    const auto give_up = [&](auto failure) {
        ::unlink(lock.c_str());
        return failure;
    };

    const std::filesystem::path copy = copy_path(index_path);
    std::error_code error;
    std::filesystem::remove(copy.string() + ".lock", error);
    std::filesystem::remove(copy, error);
    if (std::filesystem::exists(index_path, error) &&
        !std::filesystem::copy_file(index_path, copy, std::filesystem::copy_options::overwrite_existing, error))
        return give_up(system_failure(error.value(), index_path, "copy"));

    git_index* raw = nullptr;
    if (int rc = git_index_open(&raw, copy.c_str()); rc < 0)
        return give_up(std::unexpected(ErrorChain::from_libgit2(rc)));
    IndexHandle index(raw);
    if (int rc = git_repository_set_index(repo, index.get()); rc < 0)
        return give_up(std::unexpected(ErrorChain::from_libgit2(rc)));
    return IndexTransaction(index_path, std::move(index));
}

IndexTransaction::IndexTransaction(std::filesystem::path index_path, IndexHandle index)
    : index_path_(std::move(index_path)), index_(std::move(index)), held_(true) {}

IndexTransaction::IndexTransaction(IndexTransaction&& other) noexcept
    : index_path_(std::move(other.index_path_)),
      index_(std::move(other.index_)),
      held_(other.held_),
      prepared_(other.prepared_) {
    other.held_ = false;
}

IndexTransaction::~IndexTransaction() { release(); }

void IndexTransaction::release() {
    if (!held_) return;
    held_ = false;
    ::unlink(copy_path(index_path_).c_str());
    ::unlink(lock_path(index_path_).c_str());
}

std::expected<void, ErrorChain> IndexTransaction::prepare() {
    if (int rc = git_index_write(index_.get()); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    prepared_ = true;
    return {};
}

std::expected<void, ErrorChain> IndexTransaction::commit() {
    if (!prepared_) {
        if (auto written = prepare(); !written) {
            release();
            return written;
        }
    }
    const std::filesystem::path copy = copy_path(index_path_);
    if (::rename(copy.c_str(), index_path_.c_str()) != 0) {
        const int number = errno;
        release();
        return system_failure(number, index_path_, "replace");
    }
    release();
    return {};
}

}  // namespace tarvel
