/*
 * Gives two cheap signs of a work-tree file's content without going through a diff: a 64-bit stamp
 * hashed from its lstat fields, and the blob id of its raw bytes. work_tree_content_id opens the
 * repository, resolves the path with work_tree_file, and hashes the file it reaches.
 */
#include "git/work_tree_content.hpp"

#include "git/repository_access.hpp"
#include "git/work_tree_path.hpp"

#include <git2.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>

namespace tarvel {

namespace {

// Xors in each of the value's eight bytes, lowest first, and multiplies after each, so every byte
// of every field reaches the result.
void mix(std::uint64_t& hash, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        hash ^= (value >> (8 * i)) & 0xffU;
        hash *= 0x100000001b3ULL;
    }
}

}  // namespace

std::uint64_t stat_stamp(const std::filesystem::path& file) {
    struct stat info {};
    // A path lstat cannot reach gives the fixed value 1. A file appearing or vanishing between two
    // loads therefore changes the stamp.
    if (::lstat(file.c_str(), &info) != 0) return 1;
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto value :
         {static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_mtim.tv_sec),
          static_cast<std::uint64_t>(info.st_mtim.tv_nsec), static_cast<std::uint64_t>(info.st_ctim.tv_sec),
          static_cast<std::uint64_t>(info.st_ctim.tv_nsec), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_mode)})
        mix(hash, value);
    return hash;
}

std::expected<std::string, ErrorChain> file_content_id(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        // Nothing at the path, or a non-folder on the way, counts as no file: an empty id, not an
        // error. Any other lstat failure is an error.
        if (errno == ENOENT || errno == ENOTDIR) return std::string();
        return std::unexpected(ErrorChain::system_errno(errno));
    }
    // Links, folders and special files also give an empty id. Because lstat is used, a link is
    // never followed.
    if (!S_ISREG(info.st_mode)) return std::string();
    git_oid id{};
    if (int rc = git_odb_hashfile(&id, file.c_str(), GIT_OBJECT_BLOB); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc));
    return std::string(git_oid_tostr_s(&id));
}

std::expected<std::string, ErrorChain> work_tree_content_id(const std::filesystem::path& repo_path,
                                                            const std::string& path) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto file = work_tree_file(repo->get(), path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto id = file_content_id(*file);
    if (!id) return std::unexpected(std::move(id.error()).with_context(fmt::format("read {}", path)));
    return id;
}

}  // namespace tarvel
