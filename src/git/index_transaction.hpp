#pragma once
// The index held under its lock from before it is read until its new state is in place, as git
// holds it: a lock held by another program refuses the operation before anything changes, and a
// change another program makes meanwhile is never overwritten.

#include "git/error_chain.hpp"
#include "git/git_handles.hpp"
#include "git/held_files.hpp"
#include "git/working_tree_encoding.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

class IndexTransaction {
public:
    // Takes `index.lock` and makes the repository's index a private copy of the current index;
    // every libgit2 call on `repo` then reads and writes that copy. Its racily clean entries whose
    // files changed are smudged at once, so that the operation's own diffs see those changes.
    static std::expected<IndexTransaction, ErrorChain> begin(git_repository* repo);

    IndexTransaction(IndexTransaction&& other) noexcept;
    IndexTransaction& operator=(IndexTransaction&&) = delete;
    IndexTransaction(const IndexTransaction&) = delete;
    ~IndexTransaction();

    git_index* index() const { return index_.get(); }
    // The file the private copy is written to (by `prepare`), beside the index.
    std::filesystem::path working_file() const;

    // Writes the new index beside the old one, ready for `commit`: the slow part, done before an
    // operation's last step so that the step after it is a single rename. Every index this program
    // writes goes through here, and entries racily clean against the index it replaces are
    // smudged first, as git smudges them, so that git still sees their changes afterwards.
    std::expected<void, ErrorChain> prepare();

    // Reads the working file again, after a hook changed it.
    std::expected<void, ErrorChain> reread();

    // Renames the new index over the old one (writing it first unless prepared), then releases the
    // lock. Under index.skipHash the new index ends in zeros, as git writes it then.
    std::expected<void, ErrorChain> commit();

private:
    IndexTransaction(std::filesystem::path index_path, IndexHandle index, std::int64_t replaced_mtime);
    void release();

    std::filesystem::path index_path_;
    IndexHandle index_;
    // When the index being replaced was last written, in seconds; 0 when there was none.
    std::int64_t replaced_mtime_ = 0;
    bool held_ = false;
    bool prepared_ = false;
    // The objects the index named when it was read, sorted: only others need checking before a write.
    std::vector<git_oid> known_ids_;
    std::vector<HeldFile> held_files_;
    // Content that cannot take its working-tree-encoding refuses the operation, as in git.
    StrictEncoding strict_encoding_;
    bool skip_hash_ = false;
};

// The start of the name of a temporary file or folder this process makes in a git directory
// ("write", "checkout"): it names the process, so that a later run knows a crashed run's leftovers.
std::string leftover_prefix(std::string_view kind);

// Removes from `git_dir` what runs that are no longer running left behind.
void remove_leftovers(const std::filesystem::path& git_dir);

// The error libgit2 gives for a held lock, for the files whose lock is checked before an operation.
ErrorChain locked_failure(const std::filesystem::path& file);

}  // namespace tarvel
