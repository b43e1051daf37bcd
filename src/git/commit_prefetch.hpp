#pragma once
// Commits read ahead of a history walk that has no commit-graph: libgit2 would inflate every
// reachable commit one after another on one thread. The commits (and annotated tags) stored whole
// in the repository's packs are inflated and hashed on several threads instead. Either the
// repository's object database serves them from memory while the walk and the tag list run, or
// only what a commit-graph holds of each commit is kept and the walk reads the graph built from
// them, which holds a small part of what the commits do.

#include <git2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tarvel {

class PrefetchedCommits;

// The objects read ahead for one load; once this is gone, reads go to the packs again and their
// memory is given back to the system.
class CommitPrefetch {
public:
    // What is kept of a commit read ahead: the object, or only what a commit-graph holds of it
    // (a small part, the walk then reads the graph); tags are kept whole either way.
    enum class Keep { objects, graph };

    CommitPrefetch() = default;  // nothing read ahead
    // Reads the commits and tags of `repo`'s packs on `threads` threads (this one among them) and puts them
    // in front of `repo`'s object database, for reads on the thread that uses `repo`. Nothing is
    // added when the packs hold fewer than `min_commits` commits or cannot be read.
    static CommitPrefetch read(git_repository* repo, std::size_t threads, std::size_t min_commits,
                               Keep keep = Keep::objects);

    CommitPrefetch(CommitPrefetch&&) noexcept;
    CommitPrefetch& operator=(CommitPrefetch&&) noexcept;
    ~CommitPrefetch();

    // How many objects were read ahead.
    std::size_t count() const;

    // With Keep::graph: the commit-graph of the commits reachable from `tips`, from those read ahead
    // and, for the others (stored as deltas, loose), from `repo`'s object database. Absent when one
    // cannot be read or is not laid out as git writes commits.
    std::optional<std::string> commit_graph(git_repository* repo, std::span<const git_oid> tips) const;

private:
    explicit CommitPrefetch(std::shared_ptr<PrefetchedCommits> commits);
    std::shared_ptr<PrefetchedCommits> commits_;  // shared with the object database's backend
};

}  // namespace tarvel
