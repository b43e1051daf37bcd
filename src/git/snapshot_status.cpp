#include "git/snapshot_status.hpp"

#include "git/snapshot_reading.hpp"

#include <git2.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarvel {

namespace {

unsigned index_status_flag(git_delta_t status) {
    switch (status) {
    case GIT_DELTA_ADDED: return GIT_STATUS_INDEX_NEW;
    case GIT_DELTA_DELETED: return GIT_STATUS_INDEX_DELETED;
    case GIT_DELTA_MODIFIED: return GIT_STATUS_INDEX_MODIFIED;
    case GIT_DELTA_RENAMED: return GIT_STATUS_INDEX_RENAMED;
    case GIT_DELTA_TYPECHANGE: return GIT_STATUS_INDEX_TYPECHANGE;
    case GIT_DELTA_CONFLICTED: return GIT_STATUS_CONFLICTED;
    default: return 0;
    }
}

unsigned work_tree_status_flag(git_delta_t status) {
    switch (status) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_UNTRACKED: return GIT_STATUS_WT_NEW;
    case GIT_DELTA_DELETED: return GIT_STATUS_WT_DELETED;
    case GIT_DELTA_MODIFIED: return GIT_STATUS_WT_MODIFIED;
    case GIT_DELTA_RENAMED: return GIT_STATUS_WT_RENAMED;
    case GIT_DELTA_TYPECHANGE: return GIT_STATUS_WT_TYPECHANGE;
    case GIT_DELTA_IGNORED: return GIT_STATUS_IGNORED;
    case GIT_DELTA_UNREADABLE: return GIT_STATUS_WT_UNREADABLE;
    case GIT_DELTA_CONFLICTED: return GIT_STATUS_CONFLICTED;
    default: return 0;
    }
}

// `flag_of` maps a delta to the status bits of its side (index or work tree).
std::vector<SideStatus> side_statuses(git_diff* diff, unsigned (*flag_of)(git_delta_t)) {
    std::vector<SideStatus> statuses;
    const std::size_t count = git_diff_num_deltas(diff);
    statuses.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        // Without type-change detection libgit2 splits a type change into a deletion and an addition
        // of the same path, where the status list reports one type change.
        if (delta->status == GIT_DELTA_DELETED && i + 1 < count) {
            const git_diff_delta* next = git_diff_get_delta(diff, i + 1);
            if ((next->status == GIT_DELTA_ADDED || next->status == GIT_DELTA_UNREADABLE) &&
                std::strcmp(next->old_file.path, delta->old_file.path) == 0) {
                statuses.push_back({std::string(delta->old_file.path), flag_of(GIT_DELTA_TYPECHANGE)});
                ++i;
                continue;
            }
        }
        statuses.push_back({std::string(delta->old_file.path), flag_of(delta->status)});
    }
    return statuses;
}

void add_change_entries(RepoSnapshot& snapshot, const std::string& raw_path, unsigned flags) {
    auto path = utf8_text(raw_path.c_str());
    if (!path) ++snapshot.unshown_changes;
    if (!path || path->empty()) return;
    const auto add = [&](std::vector<ChangeEntry>& list, ChangeArea area, ChangeKind kind) {
        list.push_back(ChangeEntry{*path, std::nullopt, 0, 0, area, kind});
    };
    if (flags & intent_to_add_status) {
        // Nothing is staged: the file is an addition in the work tree, or gone from it again.
        if (flags & GIT_STATUS_WT_DELETED) add(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Deleted);
        else add(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Added);
        return;
    }
    if (flags & GIT_STATUS_CONFLICTED) add(snapshot.staged, ChangeArea::Unstaged, ChangeKind::Conflicted);
    else if (flags & GIT_STATUS_INDEX_NEW) add(snapshot.staged, ChangeArea::Staged, ChangeKind::Added);
    else if (flags & GIT_STATUS_INDEX_MODIFIED) add(snapshot.staged, ChangeArea::Staged, ChangeKind::Modified);
    else if (flags & GIT_STATUS_INDEX_DELETED) add(snapshot.staged, ChangeArea::Staged, ChangeKind::Deleted);
    else if (flags & GIT_STATUS_INDEX_RENAMED) add(snapshot.staged, ChangeArea::Staged, ChangeKind::Renamed);
    // A file that became a symbolic link (or back) is a change like any other; unlisted, it would
    // be committed unseen.
    else if (flags & GIT_STATUS_INDEX_TYPECHANGE) add(snapshot.staged, ChangeArea::Staged, ChangeKind::Modified);

    if (flags & GIT_STATUS_WT_NEW) add(snapshot.untracked, ChangeArea::Untracked, ChangeKind::Untracked);
    else if (flags & GIT_STATUS_WT_MODIFIED) add(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Modified);
    else if (flags & GIT_STATUS_WT_DELETED) add(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Deleted);
    else if (flags & GIT_STATUS_WT_RENAMED) add(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Renamed);
    else if (flags & GIT_STATUS_WT_TYPECHANGE) add(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Modified);
}

}  // namespace

std::vector<SideStatus> index_side_statuses(git_diff* diff, git_index* index) {
    std::vector<SideStatus> statuses = side_statuses(diff, index_status_flag);
    for (SideStatus& status : statuses) {
        if (status.flags != GIT_STATUS_INDEX_NEW) continue;
        const git_index_entry* entry = index ? git_index_get_bypath(index, status.path.c_str(), 0) : nullptr;
        if (entry && (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) status.flags = intent_to_add_status;
    }
    return statuses;
}

std::vector<SideStatus> work_tree_side_statuses(git_diff* diff) { return side_statuses(diff, work_tree_status_flag); }

void sort_side_statuses(std::vector<SideStatus>& statuses, bool ignore_case) {
    const auto compare = ignore_case ? strcasecmp : std::strcmp;
    std::stable_sort(statuses.begin(), statuses.end(), [&](const SideStatus& a, const SideStatus& b) {
        return compare(a.path.c_str(), b.path.c_str()) < 0;
    });
}

void read_status(const std::vector<SideStatus>& index_side, const std::vector<SideStatus>& work_tree_side,
                 bool ignore_case, RepoSnapshot& snapshot) {
    const auto compare = ignore_case ? strcasecmp : std::strcmp;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < index_side.size() || j < work_tree_side.size()) {
        const int order = j == work_tree_side.size() ? -1
                          : i == index_side.size()   ? 1
                                                     : compare(index_side[i].path.c_str(), work_tree_side[j].path.c_str());
        if (order < 0) {
            add_change_entries(snapshot, index_side[i].path, index_side[i].flags);
            ++i;
        } else if (order > 0) {
            add_change_entries(snapshot, work_tree_side[j].path, work_tree_side[j].flags);
            ++j;
        } else if (std::strcmp(index_side[i].path.c_str(), work_tree_side[j].path.c_str()) != 0) {
            // Names equal but for case are two files, as git lists them ("D readme.txt", "?? README.txt").
            add_change_entries(snapshot, index_side[i].path, index_side[i].flags);
            add_change_entries(snapshot, work_tree_side[j].path, work_tree_side[j].flags);
            ++i;
            ++j;
        } else {
            add_change_entries(snapshot, index_side[i].path, index_side[i].flags | work_tree_side[j].flags);
            ++i;
            ++j;
        }
    }
}

}  // namespace tarvel
