#include "git/work_tree_changes.hpp"

#include "git/attribute_sources.hpp"
#include "git/large_file_counts.hpp"
#include "git/repository_access.hpp"
#include "git/untracked_diffs.hpp"
#include "git/work_tree_split.hpp"

#include <git2/sys/repository.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tarvel {

namespace {

// `paths` limits the comparison to those files and folders (taken literally); null compares all.
// `index` is `repo`'s index. With `untracked_apart`, the untracked files' diffs are made from
// their bytes, unless a .gitattributes in one of their folders could change how they read.
std::optional<WorkTreeChanges> compare_work_tree(git_repository* repo, git_index* index,
                                                 const std::vector<std::string>* paths, bool untracked_apart) {
    git_diff_options options = worktree_diff_options();
    if (untracked_apart) options.flags &= ~static_cast<std::uint32_t>(GIT_DIFF_SHOW_UNTRACKED_CONTENT);
    std::vector<char*> pathspec;
    if (paths) {
        for (const std::string& path : *paths) pathspec.push_back(const_cast<char*>(path.c_str()));
        options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        options.pathspec = {pathspec.data(), pathspec.size()};
    }
    git_diff* raw = nullptr;
    if (git_diff_index_to_workdir(&raw, repo, index, &options) != 0) return std::nullopt;
    const DiffHandle diff(raw);
    if (!untracked_apart) {
        WorkTreeChanges changes{work_tree_side_statuses(diff.get()), collected_diffs(diff.get())};
        mark_unread_files(repo, diff.get(), changes.files);
        count_lines_of_large_files(repo, index, changes.files);
        return changes;
    }
    const std::vector<UntrackedFile> untracked = untracked_files(diff.get());
    if (!no_attributes_apply(repo, index, untracked_paths(untracked))) return compare_work_tree(repo, index, paths, false);
    WorkTreeChanges changes{work_tree_side_statuses(diff.get()), collected_diffs_but_untracked(diff.get())};
    mark_unread_files(repo, diff.get(), changes.files);
    std::vector<CollectedDiff> made = untracked_file_diffs(git_repository_workdir(repo), untracked,
                                                           static_cast<std::uint64_t>(options.max_size));
    std::move(made.begin(), made.end(), std::back_inserter(changes.files));
    count_lines_of_large_files(repo, index, changes.files);
    return changes;
}

}  // namespace

WorkTreeSplit default_work_tree_split() {
    const std::size_t cores = std::min<std::size_t>(std::thread::hardware_concurrency(), 4);
    if (cores < 2) return {};
    return {.threads = cores, .groups = cores * 3, .min_index = 16384, .min_entries = 2048};
}

WorkTreeReading::WorkTreeReading(git_repository* repo, const WorkTreeSplit& split) : repo_(repo) {
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo) != 0) return;
    index_.reset(raw_index);
    git_index* index = index_.get();
    // As a diff reads it when given none: the index as it is on disk now.
    if (git_index_read(index, false) != 0) git_error_clear();
    untracked_apart_ = untracked_bytes_unfiltered(repo, index);
    const char* workdir = git_repository_workdir(repo);
    if (split.threads < 2 || !workdir) return;
    // Parts of a case-folding comparison would not join in its order.
    if (git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) return;
    if (git_index_entrycount(index) < split.min_index) return;
    std::vector<std::vector<std::string>> groups = split_work_tree(index, workdir, split.groups, split.min_entries);
    if (groups.empty()) return;

    const std::size_t threads = std::min(split.threads, groups.size());
    for (std::size_t t = 0; t < threads; ++t) {
        // A second handle sees the caller's work tree. The index, sorted by path and never
        // written here, is only read by the comparisons: one copy serves them all, where one per
        // thread would be read and held once per thread.
        auto handle = open_second_handle(repo);
        if (!handle || git_repository_set_index(handle->get(), index) != 0) break;
        handles_.push_back(std::move(*handle));
    }
    if (handles_.empty()) return;
    groups_ = std::move(groups);
    parts_.resize(groups_.size());
    for (RepositoryHandle& handle : handles_) {
        try {
            threads_.emplace_back([this, own = handle.get()] { work(own); });
        } catch (const std::system_error&) {
            break;  // the threads there are, or this one in `result`, do the rest
        }
    }
}

WorkTreeReading::~WorkTreeReading() = default;

void WorkTreeReading::work(git_repository* own) {
    for (std::size_t group = next_++; group < groups_.size(); group = next_++)
        parts_[group] = compare_work_tree(own, index_.get(), &groups_[group], untracked_apart_);
}

std::optional<WorkTreeChanges> WorkTreeReading::result() {
    if (groups_.empty()) return compare_work_tree(repo_, index_.get(), nullptr, untracked_apart_);
    if (threads_.empty()) work(handles_.front().get());
    threads_.clear();
    WorkTreeChanges joined;
    for (std::optional<WorkTreeChanges>& part : parts_) {
        if (!part) return std::nullopt;
        std::move(part->statuses.begin(), part->statuses.end(), std::back_inserter(joined.statuses));
        std::move(part->files.begin(), part->files.end(), std::back_inserter(joined.files));
    }
    // A folder's group can come before a file that sorts ahead of the folder's contents.
    std::stable_sort(joined.statuses.begin(), joined.statuses.end(), [](const SideStatus& a, const SideStatus& b) {
        return std::strcmp(a.path.c_str(), b.path.c_str()) < 0;
    });
    return joined;
}

}  // namespace tarvel
