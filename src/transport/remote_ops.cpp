#include "transport/remote_ops.hpp"

#include "git/git_handles.hpp"
#include "git/repository_access.hpp"
#include "git/utf8_text.hpp"
#include "transport/network_context.hpp"
#include "transport/remote_callbacks.hpp"
#include "transport/remote_choice.hpp"
#include "transport/transport_registration.hpp"

#include <fmt/format.h>

#include <vector>

namespace tarvel {

namespace {

using TransactionHandle = GitHandle<git_transaction, git_transaction_free>;

std::expected<RemoteHandle, ErrorChain> lookup_remote(git_repository* repo, const std::string& name) {
    git_remote* raw = nullptr;
    if (int rc = git_remote_lookup(&raw, repo, name.c_str()); rc < 0) return library_failure(rc);
    return RemoteHandle(raw);
}

// Read through a snapshot: libgit2 refuses string reads on the live configuration.
std::expected<ConfigHandle, ErrorChain> config_snapshot(git_repository* repo) {
    git_config* raw = nullptr;
    if (int rc = git_repository_config_snapshot(&raw, repo); rc < 0) return library_failure(rc);
    return ConfigHandle(raw);
}

std::expected<ConfigHandle, ErrorChain> repository_config(git_repository* repo) {
    git_config* raw = nullptr;
    if (int rc = git_repository_config(&raw, repo); rc < 0) return library_failure(rc);
    return ConfigHandle(raw);
}

// Owns the texts a git_strarray points into.
struct Refspecs {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    git_strarray array() {
        pointers.clear();
        for (auto& text : texts) pointers.push_back(text.data());
        return git_strarray{pointers.data(), pointers.size()};
    }
};

std::expected<Refspecs, ErrorChain> fetch_refspecs(git_remote* remote) {
    StrArray configured;
    if (int rc = git_remote_get_fetch_refspecs(&configured.array, remote); rc < 0) return library_failure(rc);
    Refspecs refspecs;
    for (size_t i = 0; i < configured.array.count; ++i)
        if (is_valid_utf8(configured.array.strings[i])) refspecs.texts.emplace_back(configured.array.strings[i]);
    return refspecs;
}

// Registers the program's transports (once per process), then runs `call` with `config`
// published to them; the previous context is back when this returns.
template <typename Call>
std::expected<void, ErrorChain> with_transports(ConfigHandle config, Call call) {
    if (auto failed = register_transports_once())
        return std::unexpected(ErrorChain(LibraryError{*failed, GIT_ERROR_NONE, GIT_ERROR}));
    auto guard = set_network_context(std::move(config));
    if (int rc = call(); rc < 0) return library_failure(rc);
    return {};
}

struct CurrentBranch {
    ReferenceHandle head;
    std::string name;  // empty when not valid UTF-8
};

std::expected<CurrentBranch, ErrorChain> current_branch(git_repository* repo, const char* no_head,
                                                        const char* not_a_branch) {
    git_reference* raw = nullptr;
    if (int rc = git_repository_head(&raw, repo); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc).with_context(no_head));
    ReferenceHandle head(raw);
    if (!git_reference_is_branch(head.get())) return std::unexpected(ErrorChain::message(not_a_branch));
    const char* shorthand = git_reference_shorthand(head.get());
    std::string name = shorthand && is_valid_utf8(shorthand) ? shorthand : "";
    return CurrentBranch{std::move(head), std::move(name)};
}

git_checkout_options safe_checkout() {
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    // Named explicitly: in this libgit2 a strategy without it is a dry run.
    options.checkout_strategy = (options.checkout_strategy & ~0xFu) | GIT_CHECKOUT_SAFE;
    return options;
}

// Puts the files and the index back at `previous` after a checkout of `updated`.
void restore_tree(git_repository* repo, const git_oid& previous, const git_oid& updated) {
    git_commit* old_raw = nullptr;
    git_commit* new_raw = nullptr;
    if (git_commit_lookup(&old_raw, repo, &previous) < 0) return;
    CommitHandle old_commit(old_raw);
    if (git_commit_lookup(&new_raw, repo, &updated) < 0) return;
    CommitHandle new_commit(new_raw);
    git_tree* baseline = nullptr;
    if (git_commit_tree(&baseline, new_commit.get()) < 0) return;
    TreeHandle baseline_tree(baseline);
    git_checkout_options options = safe_checkout();
    options.baseline = baseline_tree.get();
    git_checkout_tree(repo, reinterpret_cast<git_object*>(old_commit.get()), &options);
}

// The branch reference is locked before the files change, so a held lock refuses up front and a
// failed update can put the files back instead of leaving them ahead of the branch.
std::expected<void, ErrorChain> fast_forward(git_repository* repo, const std::string& branch, const git_oid& target) {
    const std::string refname = "refs/heads/" + branch;
    git_reference* ref_raw = nullptr;
    if (int rc = git_reference_lookup(&ref_raw, repo, refname.c_str()); rc < 0) return library_failure(rc);
    ReferenceHandle ref(ref_raw);
    const git_oid* previous = git_reference_target(ref.get());
    git_object* object_raw = nullptr;
    if (int rc = git_object_lookup(&object_raw, repo, &target, GIT_OBJECT_ANY); rc < 0) return library_failure(rc);
    ObjectHandle object(object_raw);

    git_transaction* tx_raw = nullptr;
    if (int rc = git_transaction_new(&tx_raw, repo); rc < 0) return library_failure(rc);
    TransactionHandle transaction(tx_raw);
    if (int rc = git_transaction_lock_ref(transaction.get(), refname.c_str()); rc < 0) return library_failure(rc);

    const git_checkout_options options = safe_checkout();
    if (int rc = git_checkout_tree(repo, object.get(), &options); rc < 0)
        return std::unexpected(ErrorChain::from_libgit2(rc).with_context("cannot pull over local changes"));
    int rc = git_transaction_set_target(transaction.get(), refname.c_str(), &target, nullptr, "pull: fast-forward");
    if (rc == 0) rc = git_transaction_commit(transaction.get());
    if (rc < 0) {
        auto failure = ErrorChain::from_libgit2(rc);
        if (previous) restore_tree(repo, *previous, target);
        return std::unexpected(std::move(failure));
    }
    return {};
}

}  // namespace

std::expected<std::string, ErrorChain> fetch_remote(const std::filesystem::path& repo_path,
                                                    const std::optional<std::string>& requested) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto name = choose_remote(repo->get(), requested);
    if (!name) return std::unexpected(std::move(name.error()));
    auto remote = lookup_remote(repo->get(), *name);
    if (!remote) return std::unexpected(std::move(remote.error()));
    auto captured = config_snapshot(repo->get());
    if (!captured) return std::unexpected(std::move(captured.error()));
    CredentialCallbackState credentials{std::move(*captured)};
    git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
    options.callbacks = fetch_callbacks(credentials);
    auto refspecs = fetch_refspecs(remote->get());
    if (!refspecs) return std::unexpected(std::move(refspecs.error()));
    auto published = repository_config(repo->get());
    if (!published) return std::unexpected(std::move(published.error()));

    const git_strarray specs = refspecs->array();
    auto fetched = with_transports(std::move(*published),
                                   [&] { return git_remote_fetch(remote->get(), &specs, &options, nullptr); });
    if (!fetched) return std::unexpected(std::move(fetched.error()).with_context(fmt::format("git fetch {}", *name)));
    return *name;
}

std::expected<void, ErrorChain> pull_fast_forward(const std::filesystem::path& repo_path,
                                                  const std::optional<std::string>& remote) {
    if (auto fetched = fetch_remote(repo_path, remote); !fetched) return std::unexpected(std::move(fetched.error()));
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto current = current_branch(repo->get(), "no HEAD to pull into", "not on a branch — cannot pull");
    if (!current) return std::unexpected(std::move(current.error()));

    git_reference* raw = nullptr;
    if (int rc = git_branch_lookup(&raw, repo->get(), current->name.c_str(), GIT_BRANCH_LOCAL); rc < 0)
        return library_failure(rc);
    ReferenceHandle branch(raw);
    if (int rc = git_branch_upstream(&raw, branch.get()); rc < 0)
        return std::unexpected(
            ErrorChain::from_libgit2(rc).with_context(fmt::format("branch {} has no upstream", current->name)));
    ReferenceHandle upstream(raw);
    const git_oid* target = git_reference_target(upstream.get());
    if (target == nullptr) return std::unexpected(ErrorChain::message("upstream has no target"));

    git_annotated_commit* commit_raw = nullptr;
    if (int rc = git_annotated_commit_lookup(&commit_raw, repo->get(), target); rc < 0) return library_failure(rc);
    AnnotatedCommitHandle upstream_commit(commit_raw);
    git_merge_analysis_t analysis{};
    git_merge_preference_t preference{};
    const git_annotated_commit* heads[] = {upstream_commit.get()};
    if (int rc = git_merge_analysis(&analysis, &preference, repo->get(), heads, 1); rc < 0) return library_failure(rc);

    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return {};
    if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) return fast_forward(repo->get(), current->name, *target);
    return std::unexpected(
        ErrorChain::message(fmt::format("non-fast-forward: {} has diverged from its upstream", current->name)));
}

std::expected<void, ErrorChain> push_current_branch(const std::filesystem::path& repo_path,
                                                    const std::optional<std::string>& requested) {
    auto repo = open_repository(repo_path);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto current = current_branch(repo->get(), "no HEAD to push", "not on a branch — cannot push");
    if (!current) return std::unexpected(std::move(current.error()));
    auto name = choose_remote(repo->get(), requested);
    if (!name) return std::unexpected(std::move(name.error()));
    auto remote = lookup_remote(repo->get(), *name);
    if (!remote) return std::unexpected(std::move(remote.error()));
    auto captured = config_snapshot(repo->get());
    if (!captured) return std::unexpected(std::move(captured.error()));
    CredentialCallbackState credentials{std::move(*captured)};
    git_push_options options = GIT_PUSH_OPTIONS_INIT;
    options.callbacks = push_callbacks(credentials);

    Refspecs refspecs;
    refspecs.texts.push_back(fmt::format("refs/heads/{0}:refs/heads/{0}", current->name));
    auto published = repository_config(repo->get());
    if (!published) return std::unexpected(std::move(published.error()));

    const git_strarray specs = refspecs.array();
    auto pushed =
        with_transports(std::move(*published), [&] { return git_remote_push(remote->get(), &specs, &options); });
    if (!pushed)
        return std::unexpected(
            std::move(pushed.error()).with_context(fmt::format("git push {} {}", *name, current->name)));
    return {};
}

}  // namespace tarvel
