#include "git/snapshot_branches.hpp"

#include "git/shallow_cut.hpp"
#include "git/snapshot_reading.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

namespace {

// Resolves a local branch's upstream as git_branch_upstream does (branch.<name>.remote and .merge,
// mapped through the remote's first matching fetch refspec), from one configuration snapshot for
// the whole load instead of a snapshot and a remote lookup for every branch.
class UpstreamResolver {
public:
    UpstreamResolver(git_repository* repo, git_config* config, const RemoteConfig& remotes)
        : repo_(repo), config_(config), remotes_(remotes) {}

    ReferenceHandle upstream_of(git_reference* branch) const {
        if (!config_ || !git_reference_is_branch(branch)) return nullptr;
        const std::string_view refname(git_reference_name(branch));
        const std::string name(refname.substr(std::string_view("refs/heads/").size()));
        const std::string remote_name = read("branch." + name + ".remote");
        const std::string merge = read("branch." + name + ".merge");
        if (remote_name.empty() || merge.empty()) return nullptr;

        std::string tracking;
        if (remote_name == ".") {
            tracking = merge;
        } else {
            const ConfiguredRemote* remote = remotes_.find(remote_name);
            if (!remote) return nullptr;
            const auto mapped = map_through_fetch_refspecs(*remote, merge);
            if (!mapped) return nullptr;
            tracking = *mapped;
        }
        git_reference* raw = nullptr;
        if (git_reference_lookup(&raw, repo_, tracking.c_str()) != 0) return nullptr;
        return ReferenceHandle(raw);
    }

private:
    std::string read(const std::string& key) const {
        const char* value = nullptr;
        if (git_config_get_string(&value, config_, key.c_str()) != 0 || !value) return {};
        return value;
    }

    static std::optional<std::string> map_through_fetch_refspecs(const ConfiguredRemote& remote,
                                                                 const std::string& refname) {
        for (const std::string& text : remote.fetch_refspecs) {
            git_refspec* raw = nullptr;
            if (git_refspec_parse(&raw, text.c_str(), 1) != 0) continue;
            const GitHandle<git_refspec, git_refspec_free> spec(raw);
            if (!git_refspec_src_matches(spec.get(), refname.c_str())) continue;
            GitBuf transformed;
            if (git_refspec_transform(&transformed.buf, spec.get(), refname.c_str()) != 0) return std::nullopt;
            return std::string(transformed.buf.ptr, transformed.buf.size);
        }
        return std::nullopt;
    }

    git_repository* repo_;
    git_config* config_;
    const RemoteConfig& remotes_;
};

}  // namespace

std::expected<std::vector<BranchRef>, ErrorChain> read_branch_refs(git_repository* repo) {
    std::vector<BranchRef> branches;
    git_branch_iterator* raw = nullptr;
    if (int rc = git_branch_iterator_new(&raw, repo, GIT_BRANCH_ALL); rc != 0)
        return part_failure(rc, "could not list the branches");
    BranchIteratorHandle iterator(raw);
    git_reference* raw_ref = nullptr;
    git_branch_t type = GIT_BRANCH_LOCAL;
    for_each_tolerant([&] { return git_branch_next(&raw_ref, &type, iterator.get()); },
                      [&] {
                          ReferenceHandle reference(raw_ref);
                          if (is_valid_refname(git_reference_name(reference.get())))
                              branches.push_back({std::move(reference), type});
                          return true;
                      });
    return branches;
}

ReferenceHandle branch_upstream(git_repository* repo, git_config* config, const RemoteConfig& remotes,
                                git_reference* branch) {
    return UpstreamResolver(repo, config, remotes).upstream_of(branch);
}

PartRead read_branches(git_repository* repo, git_config* config, const RemoteConfig& remotes,
                       const std::vector<BranchRef>& branches, RepoSnapshot& snapshot) {
    const UpstreamResolver upstreams(repo, config, remotes);
    const auto cut = ShallowCut::read(repo);
    if (!cut) return std::unexpected(cut.error().with_context("could not read the shallow boundary"));
    for (const BranchRef& branch : branches) {
        git_reference* reference = branch.reference.get();
        const char* raw_name = nullptr;
        if (git_branch_name(&raw_name, reference) != 0) continue;
        auto name = utf8_text(raw_name);
        if (!name) continue;
        BranchRecord record;
        record.name = std::move(*name);
        const git_oid* tip = git_reference_target(reference);
        if (tip) record.target = short_id(oid_text(tip));
        record.is_remote = branch.type == GIT_BRANCH_REMOTE;
        if (const ReferenceHandle upstream = record.is_remote ? nullptr : upstreams.upstream_of(reference)) {
            record.upstream = utf8_text(git_reference_shorthand(upstream.get()));
            const git_oid* upstream_tip = git_reference_target(upstream.get());
            if (tip && upstream_tip) {
                const auto counts = ahead_behind_within_cut(repo, *cut, *tip, *upstream_tip);
                if (!counts)
                    return std::unexpected(counts.error().with_context(
                        "could not count how far " + record.name + " is ahead of and behind its upstream"));
                record.ahead = static_cast<std::uint32_t>(counts->ahead);
                record.behind = static_cast<std::uint32_t>(counts->behind);
            }
        }
        record.is_head = !record.is_remote && record.name == snapshot.head;
        snapshot.branches.push_back(std::move(record));
    }
    return {};
}

}  // namespace tarvel
