#pragma once
// A shallow clone's history ends at the commits listed in $GIT_DIR/shallow: git takes them as having
// no parents, and their parents are not here. libgit2 1.5.1 knows nothing of this, so its walks fail
// with "object not found" at the cut; the walks below stop there as git's do.

#include "git/error_chain.hpp"

#include <git2.h>

#include <cstddef>
#include <cstring>
#include <expected>
#include <filesystem>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvel {

// Object ids as keys: their first bytes are already evenly spread.
struct OidHash {
    std::size_t operator()(const git_oid& id) const {
        std::size_t value = 0;
        std::memcpy(&value, id.id, sizeof value);
        return value;
    }
};
struct OidEqual {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};
using OidSet = std::unordered_set<git_oid, OidHash, OidEqual>;
template <typename T>
using OidMap = std::unordered_map<git_oid, T, OidHash, OidEqual>;

class ShallowCut {
public:
    // The cut of `repo`; empty for a repository that is not shallow.
    static std::expected<ShallowCut, ErrorChain> read(git_repository* repo);
    static std::filesystem::path file_of(git_repository* repo);

    bool empty() const { return commits_.empty(); }
    bool contains(const git_oid& id) const;
    // Sorted by id.
    std::span<const git_oid> commits() const { return commits_; }

private:
    std::vector<git_oid> commits_;
};

// The parents of commit `id` as git sees them: none at the cut.
std::expected<std::vector<git_oid>, ErrorChain> parents_within_cut(git_repository* repo, const ShallowCut& cut,
                                                                   const git_oid& id);

// Every commit reachable from `tips` (commits), down to the cut, sorted by id. A parent missing
// above the cut is an error.
std::expected<std::vector<git_oid>, ErrorChain> history_within_cut(git_repository* repo, const ShallowCut& cut,
                                                                   std::span<const git_oid> tips);

// Whether `commit` descends from `ancestor` (is not it and reaches it), as git_graph_descendant_of
// answers it; through libgit2 when the repository is not shallow.
std::expected<bool, ErrorChain> descendant_within_cut(git_repository* repo, const ShallowCut& cut,
                                                      const git_oid& commit, const git_oid& ancestor);

struct AheadBehind {
    std::size_t ahead = 0;
    std::size_t behind = 0;
};
// The commits `local` reaches that `upstream` does not, and the other way round, as
// git rev-list --left-right --count local...upstream counts them.
std::expected<AheadBehind, ErrorChain> ahead_behind_within_cut(git_repository* repo, const ShallowCut& cut,
                                                               const git_oid& local, const git_oid& upstream);

}  // namespace tarvel
