#pragma once
// Writes that are checked after libgit2 reports them done. libgit2 1.5.1 can report an object
// written when a full disk kept it out of the store, and a reference update can leave its reflog
// entry behind when the reference itself did not move. Nothing that names an object moves until
// the object reads back from the store, and a reference update that did not happen is undone whole.

#include "git/error_chain.hpp"
#include "git/git_handles.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

using OdbHandle = GitHandle<git_odb, git_odb_free>;

// A clone made with a filter (`git clone --filter=blob:none`): objects its promisor remote has may
// be missing here until git fetches them, which libgit2 cannot do.
bool is_partial_clone(git_repository* repo);

// The repository's object store opened anew, so that nothing read or written through the
// repository's own handle (and its cache) counts: only what is on disk.
class StoredObjects {
public:
    static std::expected<StoredObjects, ErrorChain> open(git_repository* repo);

    // The object reads back whole from the store.
    std::expected<void, ErrorChain> require(const git_oid& id) const;
    // Only that the store holds it (for contents already known to be whole, such as staged blobs).
    std::expected<void, ErrorChain> require_present(const git_oid& id) const;
    // `tree` and everything under it that `known` (a tree already in the store, or null) does not
    // hold at the same place. Submodule entries name commits of another repository and are skipped.
    std::expected<void, ErrorChain> require_tree(const git_oid& tree, const git_oid* known) const;

private:
    explicit StoredObjects(OdbHandle odb, std::filesystem::path folder)
        : odb_(std::move(odb)), folder_(std::move(folder)) {}
    ErrorChain missing(const git_oid& id) const;

    OdbHandle odb_;
    std::filesystem::path folder_;
};

// A reference moved to a new object and its reflog entries, checked on disk and undone whole when
// either is not there: the reflog files go back to their old length, the reference to its old value.
class CheckedReferenceUpdate {
public:
    // Moves `name` ("HEAD" follows a symbolic HEAD to its branch) from `old_id` (null: absent) to
    // `new_id`, with `log_message` in its reflog (and HEAD's when HEAD names it). `Log::Always`
    // makes the reflog when there is none, whatever core.logAllRefUpdates says.
    enum class Log : std::uint8_t { AsConfigured, Always };
    static std::expected<CheckedReferenceUpdate, ErrorChain> apply(git_repository* repo, const std::string& name,
                                                                   const git_oid* old_id, const git_oid& new_id,
                                                                   const std::string& log_message,
                                                                   Log log = Log::AsConfigured);
    // Puts the reference and its reflog back as they were before `apply`.
    void undo();

private:
    struct LogLength {
        std::filesystem::path file;
        std::optional<std::uintmax_t> length;  // absent: the file did not exist
    };
    CheckedReferenceUpdate(git_repository* repo, std::string name, std::optional<git_oid> old_id,
                           std::vector<LogLength> logs)
        : repo_(repo), name_(std::move(name)), old_id_(old_id), logs_(std::move(logs)) {}
    void restore_logs() const;

    git_repository* repo_;
    std::string name_;  // the reference actually written
    std::optional<git_oid> old_id_;
    std::vector<LogLength> logs_;
};

}  // namespace tarvel
