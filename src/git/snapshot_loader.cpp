#include "git/snapshot_loader.hpp"

#include "git/commit_graph_cache.hpp"
#include "git/commit_graph_compat.hpp"
#include "git/commit_prefetch.hpp"
#include "git/git_handles.hpp"
#include "git/history_lanes.hpp"
#include "git/remote_config.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_branches.hpp"
#include "git/snapshot_diffs.hpp"
#include "git/snapshot_history.hpp"
#include "git/snapshot_identity.hpp"
#include "git/snapshot_remotes.hpp"
#include "git/snapshot_stashes.hpp"
#include "git/snapshot_tags.hpp"

#include <git2.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

namespace tarvel {

namespace {

// The change lists and diffs are the larger half of a load and need nothing from the rest, so
// they are read on a second handle beside it; without one they are read here and now.
class ChangesReader {
public:
    ChangesReader(git_repository* repo, LoadedSnapshot& loaded, const WorkTreeSplit& split) {
        if (auto second = open_second_reader(repo)) {
            repo_ = std::move(*second);
            try {
                thread_.emplace([this, &loaded, split] { read_changes(repo_.get(), loaded.snapshot, loaded.diff_map, split); });
            } catch (const std::system_error&) {
                thread_.reset();
            }
        }
        if (!thread_) read_changes(repo, loaded.snapshot, loaded.diff_map, split);
    }
    void join() { thread_.reset(); }

private:
    RepositoryHandle repo_;  // outlives the thread that uses it
    std::optional<std::jthread> thread_;
};

// The ids the history walk starts from.
std::vector<git_oid> walk_tips(git_reference* head, const std::vector<BranchRef>& branches) {
    std::vector<git_oid> tips;
    if (const git_oid* id = head ? git_reference_target(head) : nullptr) tips.push_back(*id);
    for (const BranchRef& branch : branches)
        if (const git_oid* id = git_reference_target(branch.reference.get())) tips.push_back(*id);
    return tips;
}

// Below this many packed objects the walk reads its commits sooner than threads would start.
constexpr std::size_t prefetch_min_commits = 4096;

std::size_t prefetch_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

// The whole snapshot of `repo`; `write_cache` tells whether its commit-graph cache should be
// written after it.
LoadedSnapshot read_snapshot(git_repository* repo, const SnapshotThreads& threads, bool& write_cache) {
    LoadedSnapshot loaded{empty_snapshot(), {}, {}};
    RepoSnapshot& snapshot = loaded.snapshot;
    read_work_tree(repo, snapshot);
    read_identity(repo, snapshot);
    const ReferenceHandle head = repository_head(repo);
    snapshot.head = head_label(repo, head.get());

    ChangesReader changes(repo, loaded, threads.work_tree_split);
    const std::vector<BranchRef> branches = read_branch_refs(repo);
    const std::vector<git_oid> tips = walk_tips(head.get(), branches);
    PreparedGraph graph = prepare_commit_graph(repo, tips);
    // Without any graph the walk parses every reachable commit. They are read on several cores
    // first, and only their graph is kept: the walk reads that graph, and it becomes the cache.
    CommitPrefetch prefetch;
    std::optional<std::string> built_graph;
    if (!graph.attached && threads.read_commits_ahead) {
        // A shallow clone's boundary commits name parents it lacks, which no graph can hold.
        const bool shallow = git_repository_is_shallow(repo) == 1;
        if (!shallow) {
            prefetch = CommitPrefetch::read(repo, prefetch_threads(), prefetch_min_commits, CommitPrefetch::Keep::graph);
            if (prefetch.count() > 0) built_graph = prefetch.commit_graph(repo, tips);
            if (built_graph && !attach_commit_graph_file(repo, *built_graph)) built_graph.reset();
        }
        // Else the commits themselves are served from memory to the walk.
        if (shallow || (prefetch.count() > 0 && !built_graph))
            prefetch = CommitPrefetch::read(repo, prefetch_threads(), prefetch_min_commits);
    }
    read_history(repo, branches, read_ref_labels(repo, head.get()), snapshot);
    // Short histories walk fast enough without a graph.
    const bool cache_wanted = graph.stale && snapshot.history.size() >= history_row_limit;
    const bool built = built_graph.has_value();
    if (cache_wanted && built) store_commit_graph_cache(repo, std::move(*built_graph));
    write_cache = cache_wanted && !built;
    const auto config = config_snapshot(repo);
    const RemoteConfig remotes = config ? RemoteConfig::read(config->get()) : RemoteConfig{};
    read_branches(repo, config ? config->get() : nullptr, remotes, branches, snapshot);
    read_tags(repo, snapshot);
    prefetch = CommitPrefetch();  // the tags were the last objects read from it
    read_stashes(repo, snapshot);
    read_remotes(remotes, snapshot);

    loaded.history_graph = assign_history_lanes(snapshot.history);
    snapshot.graph_width = loaded.history_graph.width;
    changes.join();
    return loaded;
}

}  // namespace

std::optional<LoadedSnapshot> load_repository_snapshot(const std::filesystem::path& path) {
    return load_repository_snapshot(path, SnapshotThreads{});
}

std::optional<LoadedSnapshot> load_repository_snapshot(const std::filesystem::path& path,
                                                       const SnapshotThreads& threads) {
    auto opened = open_repository(path);
    if (!opened) return std::nullopt;
    bool write_cache = false;
    LoadedSnapshot loaded = read_snapshot(opened->get(), threads, write_cache);
    // The writer walks the history again, on this handle with its packs open.
    if (write_cache) refresh_commit_graph_cache(std::move(*opened));
    return loaded;
}

std::optional<std::filesystem::path> discover_repository_root(const std::filesystem::path& path) {
    auto repo = open_repository(path);
    if (!repo) return std::nullopt;
    const char* workdir = git_repository_workdir(repo->get());
    if (!workdir) return std::nullopt;
    std::string root(workdir);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return std::filesystem::path(root);
}

}  // namespace tarvel
