#include "git/branch_ops.hpp"

#include "git/git_handles.hpp"
#include "git/repository_access.hpp"
#include "git/utf8_text.hpp"

#include <fmt/format.h>

namespace tarvel {

namespace {

std::unexpected<ErrorChain> library_failure(int code) { return std::unexpected(ErrorChain::from_libgit2(code)); }

std::unexpected<ErrorChain> library_failure(int code, std::string context) {
    return std::unexpected(ErrorChain::from_libgit2(code).with_context(std::move(context)));
}

// Whether commit `tip` is `from` or one of its ancestors.
bool reachable(git_repository* repo, const git_oid& tip, const git_oid* from) {
    if (from == nullptr) return false;
    return git_oid_equal(&tip, from) || git_graph_descendant_of(repo, from, &tip) == 1;
}

// A branch's commits are safe to drop when HEAD or the branch's upstream still reaches its tip.
bool fully_merged(git_repository* repo, git_reference* branch) {
    const git_oid* tip = git_reference_target(branch);
    if (tip == nullptr) return true;
    if (auto head = head_commit(repo); head && reachable(repo, *tip, git_commit_id(head->get()))) return true;
    git_reference* upstream_raw = nullptr;
    if (git_branch_upstream(&upstream_raw, branch) < 0) return false;
    ReferenceHandle upstream(upstream_raw);
    return reachable(repo, *tip, git_reference_target(upstream.get()));
}

}  // namespace

std::expected<void, ErrorChain> create_branch(const std::filesystem::path& repo_path, const std::string& name) {
    {
        auto repo = open_repository(repo_path);
        if (!repo) return std::unexpected(std::move(repo.error()));
        git_reference* head_raw = nullptr;
        if (int rc = git_repository_head(&head_raw, repo->get()); rc < 0)
            return library_failure(rc, "no HEAD to branch from");
        ReferenceHandle head(head_raw);
        git_object* peeled = nullptr;
        if (int rc = git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT); rc < 0) return library_failure(rc);
        CommitHandle commit(reinterpret_cast<git_commit*>(peeled));
        git_reference* created = nullptr;
        if (int rc = git_branch_create(&created, repo->get(), name.c_str(), commit.get(), 0); rc < 0)
            return library_failure(rc, fmt::format("create branch {}", name));
        git_reference_free(created);
    }
    return checkout_branch(repo_path, name);
}

std::expected<void, ErrorChain> checkout_branch(const std::filesystem::path& repo_path, const std::string& name) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    // Revision parsing prefers a tag to a branch of the same name; a branch click (and the branch just
    // created) must not end on a detached HEAD at that tag, so an existing local branch goes first.
    std::string revision = name;
    git_reference* local_raw = nullptr;
    if (git_branch_lookup(&local_raw, repo->get(), name.c_str(), GIT_BRANCH_LOCAL) == 0) {
        const ReferenceHandle local(local_raw);
        revision = git_reference_name(local.get());
    }
    git_object* target_raw = nullptr;
    git_reference* reference_raw = nullptr;
    if (int rc = git_revparse_ext(&target_raw, &reference_raw, repo->get(), revision.c_str()); rc < 0)
        return library_failure(rc, fmt::format("no such branch {}", name));
    ObjectHandle target(target_raw);
    ReferenceHandle reference(reference_raw);
    // Checked before the checkout, which would otherwise leave files and index on the other tree and HEAD behind.
    const char* full_name = reference ? git_reference_name(reference.get()) : nullptr;
    if (reference && (full_name == nullptr || !is_valid_utf8(full_name)))
        return std::unexpected(ErrorChain::message("branch ref name is not valid UTF-8"));

    // Spelled out: with the low strategy bits cleared this libgit2 would only pretend to check out.
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy = (options.checkout_strategy & ~0xFu) | GIT_CHECKOUT_SAFE;
    if (int rc = git_checkout_tree(repo->get(), target.get(), &options); rc < 0)
        return library_failure(rc, fmt::format("checkout tree for {}", name));

    if (reference) {
        if (int rc = git_repository_set_head(repo->get(), full_name); rc < 0) return library_failure(rc);
        return {};
    }
    if (int rc = git_repository_set_head_detached(repo->get(), git_object_id(target.get())); rc < 0)
        return library_failure(rc);
    return {};
}

std::expected<void, ErrorChain> delete_branch(const std::filesystem::path& repo_path, const std::string& name) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, repo->get()) == 0) {
        ReferenceHandle head(head_raw);
        const char* current = git_reference_shorthand(head.get());
        if (current != nullptr && is_valid_utf8(current) && name == current)
            return std::unexpected(ErrorChain::message(fmt::format("cannot delete the checked-out branch {}", name)));
    }
    git_reference* branch_raw = nullptr;
    if (int rc = git_branch_lookup(&branch_raw, repo->get(), name.c_str(), GIT_BRANCH_LOCAL); rc < 0)
        return library_failure(rc, fmt::format("no such local branch {}", name));
    ReferenceHandle branch(branch_raw);
    // The delete is one click: never drop commits that nothing else keeps.
    if (!fully_merged(repo->get(), branch.get()))
        return std::unexpected(ErrorChain::message(fmt::format("branch {} is not fully merged", name)));
    if (int rc = git_branch_delete(branch.get()); rc < 0)
        return library_failure(rc, fmt::format("delete branch {}", name));
    return {};
}

}  // namespace tarvel
