#pragma once
// Moving the work tree's tracked files from one tree to another so that a crash at any moment
// leaves every file whole: each new file is written beside the work tree and renamed into place.
// libgit2's own checkout rewrites files in place, so a kill during it leaves files cut short.

#include "git/error_chain.hpp"

#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tarvel {

// What a switch changed in the work tree, kept until the operation it is part of stands: `undo`
// puts every file and folder back as it was; without it, the switch stays.
class SwitchedFiles {
public:
    struct Step {
        enum class Kind : std::uint8_t { Placed, Removed, FolderMade, FolderRemoved };
        Kind kind;
        std::string path;                 // under the work-tree root
        std::filesystem::path aside;      // the file as it was, for Removed
    };

    SwitchedFiles(std::filesystem::path root, std::filesystem::path staging);
    SwitchedFiles(SwitchedFiles&& other) noexcept;
    SwitchedFiles& operator=(SwitchedFiles&&) = delete;
    SwitchedFiles(const SwitchedFiles&) = delete;
    ~SwitchedFiles();

    // Takes every step back, the last first. Best effort: a step that cannot be taken back is passed over.
    void undo();

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& staging() const { return staging_; }
    void record(Step step) { steps_.push_back(std::move(step)); }

private:
    std::filesystem::path root_;
    std::filesystem::path staging_;  // removed with what it holds when this goes
    std::vector<Step> steps_;
};

// Writes the files that differ between `from` and `to` (`to`'s versions; files only in `from` are
// removed) and, when `index` is given, puts `to`'s entries for them into it. The caller has made sure
// the switch overwrites no local change (a safe dry run); gitlinks are left alone.
// Every new file is made first, on the work tree's file system, and the new files are put in place
// before anything is removed (but where a removal makes room for one). A failure takes back
// what was done. Refused with "{path} is beyond a symbolic link" before any file changes when a
// path to write or remove lies under a link.
std::expected<SwitchedFiles, ErrorChain> switch_work_tree(git_repository* repo, git_index* index, git_tree* from,
                                                          git_tree* to);

// The same refusal alone, for an operation that must know before it writes anything else.
std::expected<void, ErrorChain> check_work_tree_switch(git_repository* repo, git_tree* from, git_tree* to);

// The files that keep a switch from going ahead, as git sorts them into its refusal.
struct SwitchBlockers {
    std::set<std::string> changed;    // tracked, with local changes the switch would overwrite
    std::set<std::string> folders;    // holding untracked files, where the target has a file
    std::set<std::string> untracked;  // untracked files where the target has a file or a folder
    bool empty() const { return changed.empty() && folders.empty() && untracked.empty(); }
};

// What git calls the switch in its refusal: a checkout, or the merge a pull fast-forwards with.
enum class SwitchWords : std::uint8_t { Checkout, Merge };

// libgit2's own test that a switch to `target` overwrites no local change: a safe checkout that
// writes nothing, its conflicts collected rather than counted.
std::expected<SwitchBlockers, ErrorChain> switch_blockers(git_repository* repo, git_object* target);

// git's refusal naming the files, on one line: "Your local changes to the following files would be
// overwritten by checkout: a.txt, b.txt. Please commit ...". Each list names at most 20 paths and
// then how many more.
ErrorChain blocked_switch(const SwitchBlockers& blockers, SwitchWords words);

// Both: nothing in the way, or git's refusal.
std::expected<void, ErrorChain> check_switch_safe(git_repository* repo, git_object* target, SwitchWords words);

}  // namespace tarvel
