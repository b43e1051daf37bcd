#include "transport/shallow_push.hpp"

#include "git/git_handles.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace tarvel {

namespace {

// libgit2's walk reads every commit to send and the remote's commits newer than the oldest of them,
// then goes on for five more (its "slop") before it stops; each commit it reads has its parents
// read. So a cut this many steps below those commits is never reached.
constexpr std::size_t walk_reach = 5 + 2;

std::int64_t commit_time(git_repository* repo, const git_oid& id) {
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &id) < 0) return std::numeric_limits<std::int64_t>::max();
    const std::int64_t time = git_commit_time(raw);
    git_commit_free(raw);
    return time;
}

bool sorted_contains(const std::vector<git_oid>& ids, const git_oid& id) {
    return std::binary_search(ids.begin(), ids.end(), id,
                              [](const git_oid& a, const git_oid& b) { return git_oid_cmp(&a, &b) < 0; });
}

// Whether libgit2's walk from `pushed`, with `hidden` (the remote's tips that are here) hidden,
// could come to the cut. Its own walk cannot be tried: where it fails it keeps memory of its own.
std::expected<bool, ErrorChain> walk_meets_cut(git_repository* repo, const ShallowCut& cut,
                                               const std::vector<git_oid>& pushed, const std::vector<git_oid>& hidden) {
    auto known = history_within_cut(repo, cut, hidden);
    if (!known) return std::unexpected(std::move(known.error()));
    auto reached = history_within_cut(repo, cut, pushed);
    if (!reached) return std::unexpected(std::move(reached.error()));
    std::vector<git_oid> start;
    std::int64_t oldest_sent = std::numeric_limits<std::int64_t>::max();
    for (const git_oid& id : *reached) {
        if (sorted_contains(*known, id)) continue;
        start.push_back(id);
        oldest_sent = std::min(oldest_sent, commit_time(repo, id));
    }
    for (const git_oid& id : *known)
        if (commit_time(repo, id) >= oldest_sent) start.push_back(id);
    start.insert(start.end(), hidden.begin(), hidden.end());

    OidSet seen(start.begin(), start.end());
    std::vector<git_oid> level(seen.begin(), seen.end());
    for (std::size_t step = 0; !level.empty(); ++step) {
        std::vector<git_oid> next;
        for (const git_oid& id : level) {
            if (cut.contains(id)) return true;
            if (step == walk_reach) continue;
            auto parents = parents_within_cut(repo, cut, id);
            if (!parents) return std::unexpected(std::move(parents.error()));
            for (const git_oid& parent : *parents)
                if (seen.insert(parent).second) next.push_back(parent);
        }
        level = std::move(next);
    }
    return false;
}

}  // namespace

std::expected<void, ErrorChain> check_shallow_push(git_repository* repo, const ShallowCut& cut, git_remote* remote,
                                                   std::span<const git_push_update* const> updates) {
    std::vector<git_oid> pushed;
    for (const git_push_update* update : updates) {
        if (git_oid_is_zero(&update->dst) || git_oid_equal(&update->src, &update->dst)) continue;
        // The forced refspec leaves libgit2 without its own check.
        if (!git_oid_is_zero(&update->src)) {
            auto forward = descendant_within_cut(repo, cut, update->dst, update->src);
            if (!forward || !*forward)
                return std::unexpected(ErrorChain::message("cannot push non-fastforwardable reference"));
        }
        pushed.push_back(update->dst);
    }
    if (pushed.empty()) return {};
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    if (int rc = git_remote_ls(&heads, &count, remote); rc < 0) return library_failure(rc);
    git_odb* raw = nullptr;
    if (int rc = git_repository_odb(&raw, repo); rc < 0) return library_failure(rc);
    const GitHandle<git_odb, git_odb_free> odb(raw);
    std::vector<git_oid> hidden;
    for (size_t i = 0; i < count; ++i) {
        git_object* peeled = nullptr;
        if (git_oid_is_zero(&heads[i]->oid) || !git_odb_exists(odb.get(), &heads[i]->oid)) continue;
        if (git_object_lookup(&peeled, repo, &heads[i]->oid, GIT_OBJECT_ANY) < 0) continue;
        git_object* commit = nullptr;
        if (git_object_peel(&commit, peeled, GIT_OBJECT_COMMIT) == 0) {
            hidden.push_back(*git_object_id(commit));
            git_object_free(commit);
        }
        git_object_free(peeled);
    }
    git_error_clear();
    auto meets = walk_meets_cut(repo, cut, pushed, hidden);
    if (!meets) return std::unexpected(std::move(meets.error()));
    if (*meets) return std::unexpected(ErrorChain::message(shallow_push_refusal));
    return {};
}

}  // namespace tarvel
