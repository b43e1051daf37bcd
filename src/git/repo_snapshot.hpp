#pragma once
// The records one repository load produces, and that the demonstration data builds by hand.

#include "git/diff_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel {

enum class ChangeArea : std::uint8_t { Staged = 0, Unstaged = 1, Untracked = 2 };

// "staged", "unstaged", "untracked": the form used in resource ids and typed operations.
constexpr std::string_view change_area_text(ChangeArea area) {
    switch (area) {
    case ChangeArea::Staged: return "staged";
    case ChangeArea::Unstaged: return "unstaged";
    case ChangeArea::Untracked: return "untracked";
    }
    return "staged";
}

// "Staged", "Unstaged", "Untracked": the form used in the accessibility tree's ids.
constexpr std::string_view change_area_name(ChangeArea area) {
    switch (area) {
    case ChangeArea::Staged: return "Staged";
    case ChangeArea::Unstaged: return "Unstaged";
    case ChangeArea::Untracked: return "Untracked";
    }
    return "Staged";
}

constexpr std::optional<ChangeArea> change_area_from_text(std::string_view text) {
    if (text == "staged") return ChangeArea::Staged;
    if (text == "unstaged") return ChangeArea::Unstaged;
    if (text == "untracked") return ChangeArea::Untracked;
    return std::nullopt;
}

enum class ChangeKind : std::uint8_t {
    Added = 0,
    Modified = 1,
    Deleted = 2,
    Renamed = 3,
    Untracked = 4,
    Conflicted = 5
};

// The letter a change is shown as: A, M, D, R, ? or !.
constexpr std::string_view change_kind_letter(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::Added: return "A";
    case ChangeKind::Modified: return "M";
    case ChangeKind::Deleted: return "D";
    case ChangeKind::Renamed: return "R";
    case ChangeKind::Untracked: return "?";
    case ChangeKind::Conflicted: return "!";
    }
    return "M";
}

struct ChangeEntry {
    std::string path;  // repository-relative
    std::optional<std::string> old_path;  // rename source; the loader never sets it
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    ChangeArea area = ChangeArea::Staged;
    ChangeKind kind = ChangeKind::Modified;

    bool operator==(const ChangeEntry&) const = default;
};

enum class RefKind : std::uint8_t { Head = 0, Branch = 1, RemoteBranch = 2, Tag = 3 };

struct RefLabel {
    std::string name;  // short name; "HEAD" for the Head label
    RefKind kind = RefKind::Branch;

    bool operator==(const RefLabel&) const = default;
};

struct CommitRecord {
    std::string id;  // full 40-character id
    std::string summary;
    std::string body;
    std::string author_name;
    std::string author_email;
    std::string relative_time;
    std::vector<std::string> parents;  // full ids, in parent order
    std::vector<RefLabel> refs;
    std::vector<ChangeEntry> files;  // only the demonstration data fills it
    std::int64_t time = 0;  // committer time, seconds since the epoch
    std::uint64_t lane = 0;

    bool operator==(const CommitRecord&) const = default;
};

struct BranchRecord {
    std::string name;
    std::string target;  // short id of the tip; empty without a direct target
    std::optional<std::string> upstream;  // such as "origin/main"
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    bool is_head = false;
    bool is_remote = false;

    bool operator==(const BranchRecord&) const = default;
};

struct TagRecord {
    std::string name;
    std::string target;  // short id of what refs/tags/<name> names (the tag object when annotated)
    std::optional<std::string> message;  // trimmed annotation; absent for a lightweight tag

    bool operator==(const TagRecord&) const = default;
};

struct StashRecord {
    std::string message;
    std::string branch;  // from a "WIP on <branch>: ..." message, else empty
    std::uint64_t index = 0;  // 0 is the newest
    std::string id;  // the stash commit's full id: what an apply of this row must still find at `index`

    bool operator==(const StashRecord&) const = default;
};

struct RemoteRecord {
    std::string name;
    std::string url;  // fetch URL; empty when none or not UTF-8

    bool operator==(const RemoteRecord&) const = default;
};

struct RepoSnapshot {
    std::string name;  // last component of the work-tree path
    std::string head;  // branch name (unborn too), "detached @ <short id>" or "(no commits yet)"
    std::string path;  // work-tree path with its trailing "/"; empty when bare
    std::vector<ChangeEntry> staged;  // also holds conflicted paths (their area is Unstaged)
    std::vector<ChangeEntry> unstaged;
    std::vector<ChangeEntry> untracked;
    std::vector<CommitRecord> history;  // at most 400, walk order
    std::vector<BranchRecord> branches;
    std::vector<TagRecord> tags;
    std::vector<StashRecord> stashes;
    std::vector<RemoteRecord> remotes;
    std::string user_name;
    std::string user_email;
    std::uint64_t graph_width = 0;
    // Changed files left out of the lists (and of every write) because their names are not UTF-8.
    std::uint64_t unshown_changes = 0;

    bool operator==(const RepoSnapshot&) const = default;
};

// Key of a DiffMap: staged = true is the HEAD-to-index diff of the path, false its
// index-to-work-tree diff (untracked files included).
struct DiffKey {
    std::string path;
    bool staged = false;

    bool operator==(const DiffKey&) const = default;
};

struct DiffKeyHash {
    std::size_t operator()(const DiffKey& key) const noexcept {
        return std::hash<std::string>{}(key.path) ^ (key.staged ? 0x9e3779b97f4a7c15ULL : 0);
    }
};

using DiffMap = std::unordered_map<DiffKey, FileDiff, DiffKeyHash>;

// Every string empty, every list empty, graph_width 0: the state without a repository.
RepoSnapshot empty_snapshot();

// The first 7 characters (not bytes) of an id; shorter texts whole.
std::string short_id(std::string_view id);

}  // namespace tarvel
