#pragma once
// The work-tree side of the change lists: the comparison of the work tree with the index, which
// dominates a load of a large tree, split by folder over several threads. Each thread has its own
// repository handle; the parts are joined into what one comparison of the whole tree gives.

#include "git/git_handles.hpp"
#include "git/snapshot_diffs.hpp"
#include "git/snapshot_status.hpp"

#include <git2.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvel {

struct WorkTreeSplit {
    std::size_t threads = 1;      // 1: the whole tree in one comparison on the caller's thread
    std::size_t groups = 1;       // parts handed out to the threads
    std::size_t min_index = 0;    // a smaller index is compared whole
    std::size_t min_entries = 0;  // a folder holding no more index entries than this is not split
};

// Splits indexes of 16,384 entries and more over the machine's cores (at most 8).
WorkTreeSplit default_work_tree_split();

struct WorkTreeChanges {
    std::vector<SideStatus> statuses;  // in the order of one whole comparison
    std::vector<CollectedDiff> files;
};

// Loads `repo`'s index and starts the comparison of the work tree with it on other threads when
// `split` and the tree call for it; `result` waits for it (or, unsplit, compares on the caller's
// thread). Absent when some part of the comparison failed.
class WorkTreeReading {
public:
    WorkTreeReading(git_repository* repo, const WorkTreeSplit& split);
    ~WorkTreeReading();
    WorkTreeReading(const WorkTreeReading&) = delete;
    WorkTreeReading& operator=(const WorkTreeReading&) = delete;

    std::optional<WorkTreeChanges> result();
    // The index both comparisons read, loaded once; null when it cannot be read.
    git_index* index() const { return index_.get(); }

private:
    void work(git_repository* own);

    git_repository* repo_;
    IndexHandle index_;  // the caller's, shared by every part
    bool untracked_apart_ = false;  // untracked files' diffs made from their bytes
    std::vector<std::vector<std::string>> groups_;
    std::vector<std::optional<WorkTreeChanges>> parts_;
    std::vector<RepositoryHandle> handles_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::jthread> threads_;
};

}  // namespace tarvel
