#include "git/index_transaction.hpp"

#include "git/checked_writes.hpp"
#include "git/held_files.hpp"
#include "git/racy_entries.hpp"
#include "git/readable_index.hpp"

#include <git2/sys/repository.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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

// A leftover's name carries the id of the process that made it: "tarvel-write-<pid>-XXXXXX".
bool made_by_running_process(std::string_view rest) {
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) return false;
    pid_t pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return false;
        pid = pid * 10 + (c - '0');
    }
    // This process has nothing in flight here: local operations run one at a time.
    if (pid == ::getpid()) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The work tree is the user's: only a name of exactly our form, from a process that has ended and
// not tracked, is a leftover there.
void remove_work_tree_leftovers(const std::filesystem::path& root, git_index* index) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        for (std::string_view kind : {"tarvel-write-", "tarvel-checkout-"}) {
            if (!name.starts_with(kind)) continue;
            const std::string_view rest = std::string_view(name).substr(kind.size());
            const std::size_t dash = rest.find('-');
            if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == rest.size()) continue;
            const std::string_view pid = rest.substr(0, dash);
            if (pid.find_first_not_of("0123456789") != std::string_view::npos || made_by_running_process(rest))
                continue;
            std::size_t position = 0;
            if (git_index_find_prefix(&position, index, name.c_str()) == 0) continue;
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

bool oid_less(const git_oid& a, const git_oid& b) { return git_oid_cmp(&a, &b) < 0; }

std::vector<git_oid> entry_ids(git_index* index) {
    std::vector<git_oid> ids;
    const std::size_t count = git_index_entrycount(index);
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) ids.push_back(git_index_get_byindex(index, i)->id);
    std::sort(ids.begin(), ids.end(), oid_less);
    return ids;
}

// An index naming a blob the store does not hold would commit a tree git cannot read: every blob
// the index did not name before must be in the store before the index is written.
std::expected<void, ErrorChain> require_new_objects(git_index* index, const std::vector<git_oid>& known) {
    std::optional<StoredObjects> stored;
    const std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry->mode == GIT_FILEMODE_COMMIT || std::binary_search(known.begin(), known.end(), entry->id, oid_less))
            continue;
        if (!stored) {
            auto opened = StoredObjects::open(git_index_owner(index));
            if (!opened) return std::unexpected(std::move(opened.error()));
            stored.emplace(std::move(*opened));
        }
        if (auto present = stored->require_present(entry->id); !present)
            return std::unexpected(std::move(present.error()).with_context(fmt::format("git add {}", entry->path)));
    }
    return {};
}

}  // namespace

std::string leftover_prefix(std::string_view kind) { return fmt::format("tarvel-{}-{}-", kind, ::getpid()); }

void remove_leftovers(const std::filesystem::path& git_dir) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(git_dir, error)) {
        const std::string name = entry.path().filename().string();
        for (std::string_view kind : {"tarvel-write-", "tarvel-checkout-"}) {
            if (!name.starts_with(kind) || made_by_running_process(std::string_view(name).substr(kind.size()))) continue;
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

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
    // A signal that ends the process meanwhile removes both, as git removes its lock.
    std::vector<HeldFile> held;
    held.emplace_back(lock);
    held.emplace_back(copy_path(index_path));
    const auto give_up = [&](auto failure) {
        held.clear();
        ::unlink((index_path.string() + ".tarvel").c_str());
        ::unlink(lock.c_str());
        return failure;
    };

    // What a killed run left is cleaned up under the lock, before anything new is written.
    const std::filesystem::path copy = copy_path(index_path);
    std::error_code error;
    std::filesystem::remove(copy.string() + ".lock", error);
    std::filesystem::remove(copy, error);
    remove_leftovers(index_path.parent_path());
    if (index_path.parent_path() != std::filesystem::path(git_repository_commondir(repo)))
        remove_leftovers(git_repository_commondir(repo));
    // Stat data taken in the second this index was written cannot be trusted (see racy_entries.hpp).
    struct stat replaced {};
    const std::int64_t replaced_mtime = ::stat(index_path.c_str(), &replaced) == 0 ? replaced.st_mtim.tv_sec : 0;
    // A damaged index is refused before anything is written; a split index is held whole.
    auto opened = open_index_copy(index_path, copy);
    if (!opened) return give_up(std::unexpected(std::move(opened.error())));
    IndexHandle index = std::move(*opened);
    if (int rc = git_repository_set_index(repo, index.get()); rc < 0)
        return give_up(std::unexpected(ErrorChain::from_libgit2(rc)));
    // An index opened by path ignores core.filemode, core.symlinks and core.ignorecase; the
    // repository's own index reads them, and every entry written must follow them as in git.
    if (int rc = git_index_set_caps(index.get(), GIT_INDEX_CAPABILITY_FROM_OWNER); rc < 0)
        return give_up(std::unexpected(ErrorChain::from_libgit2(rc)));
    smudge_racily_clean_entries(index.get(), replaced_mtime);
    std::vector<git_oid> known = entry_ids(index.get());
    // New content is staged in the work tree when the git directory lies on another file system.
    if (const char* workdir = git_repository_workdir(repo)) remove_work_tree_leftovers(workdir, index.get());
    IndexTransaction transaction(index_path, std::move(index), replaced_mtime);
    transaction.known_ids_ = std::move(known);
    transaction.held_files_ = std::move(held);
    transaction.skip_hash_ = index_skips_hash(repo);
    return transaction;
}

IndexTransaction::IndexTransaction(std::filesystem::path index_path, IndexHandle index, std::int64_t replaced_mtime)
    : index_path_(std::move(index_path)), index_(std::move(index)), replaced_mtime_(replaced_mtime), held_(true) {}

IndexTransaction::IndexTransaction(IndexTransaction&& other) noexcept
    : index_path_(std::move(other.index_path_)),
      index_(std::move(other.index_)),
      replaced_mtime_(other.replaced_mtime_),
      held_(other.held_),
      prepared_(other.prepared_),
      known_ids_(std::move(other.known_ids_)),
      held_files_(std::move(other.held_files_)),
      strict_encoding_(std::move(other.strict_encoding_)),
      skip_hash_(other.skip_hash_) {
    other.held_ = false;
}

IndexTransaction::~IndexTransaction() { release(); }

std::filesystem::path IndexTransaction::working_file() const { return copy_path(index_path_); }

void IndexTransaction::release() {
    if (!held_) return;
    held_ = false;
    // No longer ours to remove on a signal once unlinked: another program may take the lock next.
    held_files_.clear();
    ::unlink(copy_path(index_path_).c_str());
    ::unlink(lock_path(index_path_).c_str());
}

std::expected<void, ErrorChain> IndexTransaction::prepare() {
    // Checked again: a file may have changed since `begin`, and entries added meanwhile may be racy too.
    smudge_racily_clean_entries(index_.get(), replaced_mtime_);
    if (auto stored = require_new_objects(index_.get(), known_ids_); !stored) return stored;
    if (int rc = git_index_write(index_.get()); rc < 0) return std::unexpected(ErrorChain::from_libgit2(rc));
    prepared_ = true;
    return {};
}

std::expected<void, ErrorChain> IndexTransaction::reread() { return reread_index_copy(index_.get(), working_file()); }

std::expected<void, ErrorChain> IndexTransaction::commit() {
    if (!prepared_) {
        if (auto written = prepare(); !written) {
            release();
            return written;
        }
    }
    const std::filesystem::path copy = copy_path(index_path_);
    // Only now: the library refuses to read an index without its checksum, and a hook may read it before.
    if (skip_hash_) {
        if (auto cleared = clear_index_checksum(copy); !cleared) {
            release();
            return cleared;
        }
    }
    if (::rename(copy.c_str(), index_path_.c_str()) != 0) {
        const int number = errno;
        release();
        return system_failure(number, index_path_, "replace");
    }
    release();
    return {};
}

}  // namespace tarvel
