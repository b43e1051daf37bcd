#include "git/shallow_cut.hpp"

#include "git/git_handles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvel {

namespace {

bool oid_less(const git_oid& a, const git_oid& b) { return git_oid_cmp(&a, &b) < 0; }

bool sorted_contains(std::span<const git_oid> ids, const git_oid& id) {
    return std::binary_search(ids.begin(), ids.end(), id, oid_less);
}

std::string hex_of(const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
}

}  // namespace

std::filesystem::path ShallowCut::file_of(git_repository* repo) {
    // Shared by the work trees, as git keeps it.
    return std::filesystem::path(git_repository_commondir(repo)) / "shallow";
}

std::expected<ShallowCut, ErrorChain> ShallowCut::read(git_repository* repo) {
    ShallowCut cut;
    const std::filesystem::path path = file_of(repo);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code error;
        if (!std::filesystem::exists(path, error) && !error) return cut;
        return std::unexpected(ErrorChain::message(fmt::format("cannot read {}", path.string())));
    }
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        git_oid id{};
        if (line.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, line.data(), line.size()) < 0) {
            git_error_clear();
            return std::unexpected(
                ErrorChain::message(fmt::format("bad shallow line {} in {}", number, path.string())));
        }
        cut.commits_.push_back(id);
    }
    std::sort(cut.commits_.begin(), cut.commits_.end(), oid_less);
    const auto same = [](const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b) != 0; };
    cut.commits_.erase(std::unique(cut.commits_.begin(), cut.commits_.end(), same), cut.commits_.end());
    return cut;
}

bool ShallowCut::contains(const git_oid& id) const { return sorted_contains(commits_, id); }

std::expected<std::vector<git_oid>, ErrorChain> parents_within_cut(git_repository* repo, const ShallowCut& cut,
                                                                   const git_oid& id) {
    std::vector<git_oid> parents;
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &id) < 0) {
        git_error_clear();
        return std::unexpected(ErrorChain::message(fmt::format("missing commit {}", hex_of(id))));
    }
    const CommitHandle commit(raw);
    if (cut.contains(id)) return parents;
    for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i)
        parents.push_back(*git_commit_parent_id(commit.get(), i));
    return parents;
}

std::expected<std::vector<git_oid>, ErrorChain> history_within_cut(git_repository* repo, const ShallowCut& cut,
                                                                   std::span<const git_oid> tips) {
    OidSet seen(tips.begin(), tips.end());
    std::vector<git_oid> pending(seen.begin(), seen.end());
    while (!pending.empty()) {
        const git_oid id = pending.back();
        pending.pop_back();
        auto parents = parents_within_cut(repo, cut, id);
        if (!parents) return std::unexpected(std::move(parents.error()));
        for (const git_oid& parent : *parents)
            if (seen.insert(parent).second) pending.push_back(parent);
    }
    std::vector<git_oid> all(seen.begin(), seen.end());
    std::sort(all.begin(), all.end(), oid_less);
    return all;
}

std::expected<bool, ErrorChain> descendant_within_cut(git_repository* repo, const ShallowCut& cut,
                                                      const git_oid& commit, const git_oid& ancestor) {
    if (cut.empty()) {
        const int rc = git_graph_descendant_of(repo, &commit, &ancestor);
        if (rc < 0) return library_failure(rc);
        return rc == 1;
    }
    if (git_oid_equal(&commit, &ancestor)) return false;
    const git_oid tips[] = {commit};
    auto reached = history_within_cut(repo, cut, tips);
    if (!reached) return std::unexpected(std::move(reached.error()));
    return sorted_contains(*reached, ancestor);
}

std::expected<AheadBehind, ErrorChain> ahead_behind_within_cut(git_repository* repo, const ShallowCut& cut,
                                                               const git_oid& local, const git_oid& upstream) {
    if (cut.empty()) {
        AheadBehind counts;
        if (int rc = git_graph_ahead_behind(&counts.ahead, &counts.behind, repo, &local, &upstream); rc < 0)
            return library_failure(rc);
        return counts;
    }
    const git_oid local_tip[] = {local};
    const git_oid upstream_tip[] = {upstream};
    auto mine = history_within_cut(repo, cut, local_tip);
    if (!mine) return std::unexpected(std::move(mine.error()));
    auto theirs = history_within_cut(repo, cut, upstream_tip);
    if (!theirs) return std::unexpected(std::move(theirs.error()));
    std::vector<git_oid> only;
    std::set_difference(mine->begin(), mine->end(), theirs->begin(), theirs->end(), std::back_inserter(only), oid_less);
    AheadBehind counts;
    counts.ahead = only.size();
    only.clear();
    std::set_difference(theirs->begin(), theirs->end(), mine->begin(), mine->end(), std::back_inserter(only), oid_less);
    counts.behind = only.size();
    return counts;
}

}  // namespace tarvel
