#pragma once
// Replacing a work-tree file's content so that a crash at any moment leaves the old file or the new
// one, never a truncated one: the new bytes go to a file of their own, which is renamed into place.

#include "git/error_chain.hpp"

#include <git2.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarvel {

// Where new work-tree content is written before it is renamed into place: the git directory, where a
// crash's leftover is no stray file of the user's, when it lies on the work tree's file system;
// otherwise the work-tree root, whose leftovers the next operation removes the same way.
std::filesystem::path staging_folder(git_repository* repo);

// Writes `content` to `file` with the permission bits `mode`, through a file in `staging`
// (`staging_folder`), or beside `file` when `staging` is on another file system.
std::expected<void, ErrorChain> replace_file_content(const std::filesystem::path& file, std::string_view content,
                                                     mode_t mode, const std::filesystem::path& staging);

// Bytes to check out: the blob's own where no filter changes them, so a large file is held once
// and never copied, else the filtered bytes.
class CheckoutContent {
public:
    CheckoutContent() = default;
    explicit CheckoutContent(std::string bytes) : owned_(std::move(bytes)) {}
    std::string_view bytes() const;
    operator std::string_view() const { return bytes(); }

private:
    friend std::expected<CheckoutContent, ErrorChain> checkout_content(git_repository*, const git_oid&,
                                                                       const std::string&, std::uint32_t,
                                                                       const git_oid*);
    std::shared_ptr<git_blob> blob_;
    std::shared_ptr<git_buf> filtered_;
    std::string owned_;
};

// What a checkout writes for the blob `id` of an entry of `mode` at `path`: a file's bytes through
// the path's filters toward the work tree, a link's target as it is. Nothing is written. With
// `attributes_from`, the attributes files of that commit count too (those it brings along).
std::expected<CheckoutContent, ErrorChain> checkout_content(git_repository* repo, const git_oid& id,
                                                            const std::string& path, std::uint32_t mode,
                                                            const git_oid* attributes_from = nullptr);

// Puts `content` (checkout_content's, or a link's target) at `file` as an entry of `mode` (a git
// file mode) is checked out: a file with the permission bits git gives it, or a link (a plain
// file holding the target under core.symlinks=false); written beside it and renamed into place.
std::expected<void, ErrorChain> write_checked_out(git_repository* repo, const std::filesystem::path& file,
                                                  std::string_view content, std::uint32_t mode);

// The blob `id` checked out at `file` for `path` as an entry of `mode`, as checkout_content and
// write_checked_out do; an unfiltered file stored loose is streamed, never held whole.
std::expected<void, ErrorChain> check_out_blob(git_repository* repo, const std::filesystem::path& file,
                                               const git_oid& id, const std::string& path, std::uint32_t mode);

// The file's stat data in `entry`, so the next status need not read it again; left as it is when
// the file cannot be read.
void take_stat_data(git_index_entry& entry, const std::filesystem::path& file);
void take_stat_data(git_index_entry& entry, const struct stat& info);

}  // namespace tarvel
