#include "git/snapshot_identity.hpp"

#include "git/repository_access.hpp"
#include "git/snapshot_reading.hpp"
#include "git/text.hpp"

#include <git2.h>

#include <optional>
#include <string_view>

namespace tarvel {

void read_work_tree(git_repository* repo, RepoSnapshot& snapshot) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return;
    snapshot.path = utf8_lossy(workdir);
    std::string_view trimmed = snapshot.path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    snapshot.name = last.empty() ? "repository" : std::string(last);
}

PartRead read_identity(git_repository* repo, RepoSnapshot& snapshot) {
    const auto config = config_snapshot(repo);
    if (!config) return std::unexpected(config.error().with_context("could not read the configuration"));
    const auto read = [&](const char* name) -> std::string {
        const char* value = nullptr;
        if (git_config_get_string(&value, config->get(), name) != 0 || !value) return {};
        return std::string(value);
    };
    snapshot.user_name = read("user.name");
    snapshot.user_email = read("user.email");
    return {};
}

std::expected<ReferenceHandle, ErrorChain> repository_head(git_repository* repo) {
    git_reference* raw = nullptr;
    const int rc = git_repository_head(&raw, repo);
    if (rc == GIT_EUNBORNBRANCH) return ReferenceHandle(nullptr);
    if (rc != 0) return part_failure(rc, "could not read HEAD");
    return ReferenceHandle(raw);
}

// The branch an unborn HEAD names, as `git status` shows it ("On branch main", "No commits yet").
std::optional<std::string> unborn_branch(git_repository* repo) {
    if (git_repository_head_unborn(repo) != 1) return std::nullopt;
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, "HEAD") != 0) return std::nullopt;
    const ReferenceHandle head(raw);
    const char* target = git_reference_symbolic_target(head.get());
    constexpr std::string_view heads = "refs/heads/";
    if (!target || !std::string_view(target).starts_with(heads)) return std::nullopt;
    return utf8_text(target + heads.size());
}

std::string head_label(git_repository* repo, git_reference* head) {
    if (!head) return unborn_branch(repo).value_or("(no commits yet)");
    if (git_reference_is_branch(head)) return utf8_text(git_reference_shorthand(head)).value_or("HEAD");
    const git_oid* target = git_reference_target(head);
    return "detached @ " + (target ? short_id(oid_text(target)) : std::string("HEAD"));
}

}  // namespace tarvel
