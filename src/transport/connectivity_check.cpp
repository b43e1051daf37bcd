#include "transport/connectivity_check.hpp"

#include "git/git_handles.hpp"
#include "git/shallow_cut.hpp"

#include <git2/sys/odb_backend.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace tarvel {

namespace {

using OdbHandle = GitHandle<git_odb, git_odb_free>;
using ReferenceIteratorHandle = GitHandle<git_reference_iterator, git_reference_iterator_free>;

std::unexpected<ErrorChain> missing(const char* kind, const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    return std::unexpected(ErrorChain::message(fmt::format("missing {} {}", kind, hex)));
}

class ConnectivityWalk {
public:
    ConnectivityWalk(git_repository* repo, git_odb* odb, const ShallowCut& cut) : repo_(repo), odb_(odb), cut_(cut) {}

    // `tree` and everything under it, except what `base` (a tree known to be whole) holds too.
    std::expected<void, ErrorChain> check_tree(const git_oid& tree, const git_oid* base) {
        std::vector<std::pair<git_oid, std::optional<git_oid>>> pending;
        pending.emplace_back(tree, base ? std::optional(*base) : std::nullopt);
        while (!pending.empty()) {
            auto [id, base_id] = pending.back();
            pending.pop_back();
            if (base_id && git_oid_equal(&id, &*base_id)) continue;
            if (!seen_.insert(id).second) continue;
            git_tree* raw = nullptr;
            if (git_tree_lookup(&raw, repo_, &id) < 0) return missing("tree", id);
            const TreeHandle current(raw);
            TreeHandle base_tree;
            if (base_id && git_tree_lookup(&raw, repo_, &*base_id) == 0) base_tree.reset(raw);
            for (size_t i = 0; i < git_tree_entrycount(current.get()); ++i) {
                const git_tree_entry* entry = git_tree_entry_byindex(current.get(), i);
                const git_oid* entry_id = git_tree_entry_id(entry);
                const git_tree_entry* known =
                    base_tree ? git_tree_entry_byname(base_tree.get(), git_tree_entry_name(entry)) : nullptr;
                if (known && git_oid_equal(git_tree_entry_id(known), entry_id)) continue;
                switch (git_tree_entry_type(entry)) {
                case GIT_OBJECT_TREE: {
                    std::optional<git_oid> known_tree;
                    if (known && git_tree_entry_type(known) == GIT_OBJECT_TREE) known_tree = *git_tree_entry_id(known);
                    pending.emplace_back(*entry_id, known_tree);
                    break;
                }
                case GIT_OBJECT_BLOB:
                    if (seen_.contains(*entry_id)) break;
                    if (!git_odb_exists(odb_, entry_id)) return missing("blob", *entry_id);
                    seen_.insert(*entry_id);
                    break;
                default: break;  // a submodule's commit lives in the submodule
                }
            }
        }
        return {};
    }

    // A new commit: its parents are here and its tree is whole (compared with the first parent's,
    // which is whole already or checked in its own turn). A commit at a shallow clone's cut has no
    // parents to check.
    std::expected<void, ErrorChain> check_commit(const git_oid& id) {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo_, &id) < 0) return missing("commit", id);
        const CommitHandle commit(raw);
        std::optional<git_oid> base;
        const unsigned parents = cut_.contains(id) ? 0 : git_commit_parentcount(commit.get());
        for (unsigned i = 0; i < parents; ++i) {
            const git_oid* parent_id = git_commit_parent_id(commit.get(), i);
            git_commit* parent = nullptr;
            if (git_commit_lookup(&parent, repo_, parent_id) < 0) return missing("commit", *parent_id);
            if (i == 0) base = *git_commit_tree_id(parent);
            git_commit_free(parent);
        }
        return check_tree(*git_commit_tree_id(commit.get()), base ? &*base : nullptr);
    }

private:
    git_repository* repo_;
    git_odb* odb_;
    const ShallowCut& cut_;
    OidSet seen_;
};

// What the existing references (and HEAD) point at, each object once.
OidSet existing_targets(git_repository* repo) {
    OidSet targets;
    git_reference_iterator* raw = nullptr;
    if (git_reference_iterator_new(&raw, repo) == 0) {
        const ReferenceIteratorHandle iterator(raw);
        git_reference* ref = nullptr;
        while (git_reference_next(&ref, iterator.get()) == 0) {
            const ReferenceHandle owned(ref);
            if (git_reference_type(ref) != GIT_REFERENCE_DIRECT) continue;
            targets.insert(*git_reference_target(ref));
        }
    }
    git_oid head{};
    if (git_reference_name_to_id(&head, repo, "HEAD") == 0) targets.insert(head);
    git_error_clear();
    return targets;
}

// The commits the existing references (and HEAD) point at, tags peeled, each once.
std::vector<git_oid> existing_tips(git_repository* repo) {
    OidSet commits;
    for (const git_oid& target : existing_targets(repo)) {
        git_object* object = nullptr;
        if (git_object_lookup(&object, repo, &target, GIT_OBJECT_ANY) != 0) continue;
        git_object* peeled = nullptr;
        if (git_object_peel(&peeled, object, GIT_OBJECT_COMMIT) == 0) {
            commits.insert(*git_object_id(peeled));
            git_object_free(peeled);
        }
        git_object_free(object);
    }
    git_error_clear();
    return {commits.begin(), commits.end()};
}

// What the existing references reach is taken as whole, as git takes it.
void hide_existing_history(git_repository* repo, git_revwalk* walk) {
    for (const git_oid& tip : existing_tips(repo)) (void)git_revwalk_hide(walk, &tip);
    git_error_clear();
}

// libgit2's walk cannot pass a shallow clone's cut, so the new commits are found here: those the
// new tips reach, down to the cut, that the existing references do not reach.
std::expected<void, ErrorChain> check_commits_within_cut(git_repository* repo, const ShallowCut& cut,
                                                         std::span<const git_oid> tips, ConnectivityWalk& objects) {
    const std::vector<git_oid> existing_tip_ids = existing_tips(repo);
    auto existing = history_within_cut(repo, cut, existing_tip_ids);
    if (!existing) return std::unexpected(std::move(existing.error()));
    const auto known = [&](const git_oid& id) {
        return std::binary_search(existing->begin(), existing->end(), id,
                                  [](const git_oid& a, const git_oid& b) { return git_oid_cmp(&a, &b) < 0; });
    };
    OidSet seen;
    std::vector<git_oid> pending;
    for (const git_oid& tip : tips)
        if (!known(tip) && seen.insert(tip).second) pending.push_back(tip);
    while (!pending.empty()) {
        const git_oid id = pending.back();
        pending.pop_back();
        if (auto whole = objects.check_commit(id); !whole) return whole;
        auto parents = parents_within_cut(repo, cut, id);
        if (!parents) return std::unexpected(std::move(parents.error()));
        for (const git_oid& parent : *parents)
            if (!known(parent) && seen.insert(parent).second) pending.push_back(parent);
    }
    return {};
}

std::filesystem::path pack_folder(git_repository* repo) {
    return std::filesystem::path(git_repository_commondir(repo)) / "objects" / "pack";
}

// An object store of the pack whose index is `idx` alone.
OdbHandle one_pack(const std::filesystem::path& idx) {
    git_odb* raw = nullptr;
    if (git_odb_new(&raw) < 0) return OdbHandle();
    OdbHandle pack(raw);
    git_odb_backend* backend = nullptr;
    if (git_odb_backend_one_pack(&backend, idx.c_str()) < 0) return OdbHandle();
    if (git_odb_add_backend(pack.get(), backend, 1) < 0) {
        backend->free(backend);
        return OdbHandle();
    }
    return pack;
}

// The indexes of the packs added since `before`.
std::vector<std::string> new_pack_indexes(git_repository* repo, const std::set<std::string>& before) {
    std::vector<std::string> added;
    for (const std::string& name : pack_files(repo))
        if (!before.contains(name) && name.starts_with("pack-") && name.ends_with(".idx")) added.push_back(name);
    return added;
}

// libgit2's walk fails on a commit whose parent is missing, and then loses memory of its own: the
// commits the download brought are checked for their parents first, so that the walk meets none
// missing. Older commits, which the existing history holds, stop this walk.
std::expected<void, ErrorChain> check_new_parents(git_repository* repo, git_odb* odb,
                                                  const std::vector<OdbHandle>& fetched,
                                                  std::span<const git_oid> commits) {
    const auto is_fetched = [&](const git_oid& id) {
        return std::ranges::any_of(fetched, [&](const OdbHandle& pack) { return git_odb_exists(pack.get(), &id); });
    };
    OidSet seen;
    std::vector<git_oid> pending(commits.begin(), commits.end());
    while (!pending.empty()) {
        const git_oid id = pending.back();
        pending.pop_back();
        if (!seen.insert(id).second || !is_fetched(id)) continue;
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &id) < 0) return missing("commit", id);
        const CommitHandle commit(raw);
        for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i) {
            const git_oid* parent = git_commit_parent_id(commit.get(), i);
            if (!git_odb_exists(odb, parent)) return missing("commit", *parent);
            pending.push_back(*parent);
        }
    }
    return {};
}

// Usually a fetch's new commits lead, within a few steps, to commits that existing references name:
// those are whole, and the walk stops there. False when the walk grew past `limit` commits (the new
// history joins the old one elsewhere), for the caller to walk with the whole existing history hidden.
std::expected<bool, ErrorChain> check_down_to_named_commits(git_repository* repo, std::span<const git_oid> commits,
                                                            const OidSet& named, ConnectivityWalk& objects,
                                                            std::size_t limit) {
    OidSet seen;
    std::vector<git_oid> pending;
    for (const git_oid& id : commits)
        if (!named.contains(id) && seen.insert(id).second) pending.push_back(id);
    while (!pending.empty()) {
        if (seen.size() > limit) return false;
        const git_oid id = pending.back();
        pending.pop_back();
        if (auto whole = objects.check_commit(id); !whole) return std::unexpected(std::move(whole.error()));
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &id) < 0) return missing("commit", id);
        const CommitHandle commit(raw);
        for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i) {
            const git_oid* parent = git_commit_parent_id(commit.get(), i);
            if (!named.contains(*parent) && seen.insert(*parent).second) pending.push_back(*parent);
        }
    }
    return true;
}

}  // namespace

std::set<std::string> pack_files(git_repository* repo) {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(pack_folder(repo), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

void discard_new_packs(git_repository* repo, const std::set<std::string>& before, std::span<const git_oid> tips) {
    const std::filesystem::path folder = pack_folder(repo);
    for (const std::string& name : new_pack_indexes(repo, before)) {
        const std::string stem = name.substr(0, name.size() - 4);
        const OdbHandle pack = one_pack(folder / name);
        if (!pack) continue;
        const bool ours = std::ranges::any_of(tips, [&](const git_oid& id) { return git_odb_exists(pack.get(), &id); });
        if (!ours) continue;
        std::error_code ignored;
        // The index first: without it no reader takes the pack for one.
        std::filesystem::remove(folder / name, ignored);
        for (const char* suffix : {".pack", ".rev", ".keep"})
            std::filesystem::remove(folder / (stem + suffix), ignored);
    }
    git_error_clear();
}

std::expected<void, ErrorChain> check_connected(git_repository* repo, std::span<const git_oid> tips,
                                                const std::set<std::string>& packs_before) {
    git_odb* odb_raw = nullptr;
    if (int rc = git_repository_odb(&odb_raw, repo); rc < 0) return library_failure(rc);
    const OdbHandle odb(odb_raw);
    auto cut = ShallowCut::read(repo);
    if (!cut) return std::unexpected(std::move(cut.error()));
    ConnectivityWalk objects(repo, odb.get(), *cut);

    git_revwalk* walk_raw = nullptr;
    if (int rc = git_revwalk_new(&walk_raw, repo); rc < 0) return library_failure(rc);
    const RevwalkHandle walk(walk_raw);
    // What an existing reference already names is taken as whole, as the rest of its history is:
    // with many references, most tips of a fetch are unchanged.
    const OidSet existing = existing_targets(repo);
    OidSet checked;
    std::vector<git_oid> commits;
    for (git_oid id : tips) {
        if (existing.contains(id) || !checked.insert(id).second) continue;
        // Tags down to what they name.
        for (;;) {
            size_t size = 0;
            git_object_t type = GIT_OBJECT_INVALID;
            if (git_odb_read_header(&size, &type, odb.get(), &id) < 0) return missing("object", id);
            if (type == GIT_OBJECT_TAG) {
                git_tag* tag = nullptr;
                if (git_tag_lookup(&tag, repo, &id) < 0) return missing("tag", id);
                id = *git_tag_target_id(tag);
                git_tag_free(tag);
                continue;
            }
            if (type == GIT_OBJECT_COMMIT) {
                commits.push_back(id);
            } else if (type == GIT_OBJECT_TREE) {
                if (auto whole = objects.check_tree(id, nullptr); !whole) return whole;
            }
            break;
        }
    }
    if (commits.empty()) return {};
    if (!cut->empty()) return check_commits_within_cut(repo, *cut, commits, objects);
    constexpr std::size_t quick_walk_limit = 4096;
    auto quick = check_down_to_named_commits(repo, commits, existing, objects, quick_walk_limit);
    if (!quick) return std::unexpected(std::move(quick.error()));
    if (*quick) return {};
    std::vector<OdbHandle> fetched;
    for (const std::string& name : new_pack_indexes(repo, packs_before))
        if (OdbHandle pack = one_pack(pack_folder(repo) / name)) fetched.push_back(std::move(pack));
    if (auto parents = check_new_parents(repo, odb.get(), fetched, commits); !parents) return parents;
    for (const git_oid& id : commits)
        if (int rc = git_revwalk_push(walk.get(), &id); rc < 0) return library_failure(rc);
    hide_existing_history(repo, walk.get());
    git_oid commit{};
    for (;;) {
        const int rc = git_revwalk_next(&commit, walk.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) return library_failure(rc);
        if (auto whole = objects.check_commit(commit); !whole) return whole;
    }
    return {};
}

}  // namespace tarvel
