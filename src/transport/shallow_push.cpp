#include "transport/shallow_push.hpp"

#include "git/git_handles.hpp"

namespace tarvel {

namespace {

constexpr const char* cannot_pack =
    "this repository is shallow and its history ends too close to the pushed commits to pack them here; "
    "push with git push";

}  // namespace

std::expected<void, ErrorChain> check_shallow_push(git_repository* repo, const ShallowCut& cut, git_remote* remote,
                                                   std::span<const git_push_update* const> updates) {
    git_revwalk* raw = nullptr;
    if (int rc = git_revwalk_new(&raw, repo); rc < 0) return library_failure(rc);
    const RevwalkHandle walk(raw);
    git_revwalk_sorting(walk.get(), GIT_SORT_TIME);
    bool any = false;
    for (const git_push_update* update : updates) {
        if (git_oid_is_zero(&update->dst) || git_oid_equal(&update->src, &update->dst)) continue;
        // The forced refspec leaves libgit2 without its own check.
        if (!git_oid_is_zero(&update->src)) {
            auto forward = descendant_within_cut(repo, cut, update->dst, update->src);
            if (!forward || !*forward)
                return std::unexpected(ErrorChain::message("cannot push non-fastforwardable reference"));
        }
        if (int rc = git_revwalk_push(walk.get(), &update->dst); rc < 0) return library_failure(rc);
        any = true;
    }
    if (!any) return {};
    // The walk libgit2 makes next, with the same tips hidden: where it fails, libgit2's would.
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    if (int rc = git_remote_ls(&heads, &count, remote); rc < 0) return library_failure(rc);
    for (size_t i = 0; i < count; ++i)
        if (!git_oid_is_zero(&heads[i]->oid)) (void)git_revwalk_hide(walk.get(), &heads[i]->oid);
    git_error_clear();
    git_oid id{};
    for (;;) {
        const int rc = git_revwalk_next(&id, walk.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) {
            git_error_clear();
            return std::unexpected(ErrorChain::message(cannot_pack));
        }
    }
    return {};
}

}  // namespace tarvel
