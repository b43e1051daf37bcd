#include "transport/pre_push_hook.hpp"

#include "git/hooks.hpp"
#include "git/shallow_cut.hpp"
#include "git/snapshot_reading.hpp"

#include <fmt/format.h>

namespace tarvel {

namespace {

// What git would reject before sending: the remote's tip is not known here, or not an ancestor of
// the new one.
bool not_a_fast_forward(git_repository* repo, const git_push_update& update) {
    if (git_oid_is_zero(&update.src) || git_oid_is_zero(&update.dst)) return false;
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repo) < 0) return false;
    const bool known = git_odb_exists(raw, &update.src) == 1;
    git_odb_free(raw);
    const auto cut = ShallowCut::read(repo);
    return !known || !cut || !descendant_within_cut(repo, *cut, update.dst, update.src).value_or(false);
}

}  // namespace

std::string pre_push_input(git_repository* repo, std::span<const git_push_update* const> updates) {
    std::string lines;
    for (const git_push_update* update : updates) {
        // libgit2 names the remote's current id `src` and the id to send `dst`.
        if (git_oid_equal(&update->src, &update->dst) || not_a_fast_forward(repo, *update)) continue;
        lines += fmt::format("{} {} {} {}\n", update->src_refname, oid_text(&update->dst), update->dst_refname,
                             oid_text(&update->src));
    }
    return lines;
}

std::expected<void, ErrorChain> run_pre_push_hook(git_repository* repo, const std::string& remote,
                                                  const std::string& url,
                                                  std::span<const git_push_update* const> updates) {
    if (!hook_file(repo, "pre-push")) return {};
    return run_hook(repo, "pre-push", {remote, url}, std::nullopt, "nothing was pushed", pre_push_input(repo, updates));
}

}  // namespace tarvel
