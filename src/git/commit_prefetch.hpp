#pragma once
// Commits read ahead of a history walk that has no commit-graph: libgit2 would inflate every
// reachable commit one after another on one thread. The commits (and annotated tags) stored whole
// in the repository's packs are inflated and hashed on several threads instead, and the
// repository's object database serves them from memory while the walk and the tag list run.

#include <git2.h>

#include <cstddef>
#include <memory>

namespace tarvel {

class PrefetchedCommits;

// The objects read ahead for one load; once this is gone, reads go to the packs again and their
// memory is given back to the system.
class CommitPrefetch {
public:
    CommitPrefetch() = default;  // nothing read ahead
    // Reads the commits and tags of `repo`'s packs on `threads` threads (this one among them) and puts them
    // in front of `repo`'s object database, for reads on the thread that uses `repo`. Nothing is
    // added when the packs hold fewer than `min_commits` commits or cannot be read.
    static CommitPrefetch read(git_repository* repo, std::size_t threads, std::size_t min_commits);

    CommitPrefetch(CommitPrefetch&&) noexcept;
    CommitPrefetch& operator=(CommitPrefetch&&) noexcept;
    ~CommitPrefetch();

    // How many objects are served from memory.
    std::size_t count() const;

private:
    explicit CommitPrefetch(std::shared_ptr<PrefetchedCommits> commits);
    std::shared_ptr<PrefetchedCommits> commits_;  // shared with the object database's backend
};

}  // namespace tarvel
