/*
 * Builds the tree of resources the SDK sees from a `RepoSnapshot`. The tree has one repository
 * resource, which carries view-setting toggles, screen and staging operations and three
 * text-parameter actions. Under it sit six collections, each cut to a fixed bound. Ids are a
 * "tarvel.<kind>:" prefix followed by the hex-encoded name or path, so characters such as ':' or
 * '/' inside a name cannot clash with the id's separators. Each operation passes through
 * `operation_spec_for`, which encodes it and then sets its contract flags for the variant. An
 * action whose encoding fails is left off without an error.
 */
#include "app/resource_tree.hpp"

#include "app/action_registration.hpp"
#include "app/app_state.hpp"
#include "git/local_ops.hpp"
#include "git/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace tarvel {

namespace {

namespace res = vesk_actions::resource;
using Op = TarvelOperation;

// The change bound is shared by the staged, unstaged and untracked lists together; the other
// bounds apply to one list each.
constexpr std::size_t max_changes = 48, max_commits = 48, max_branches = 32, max_tags = 32, max_stashes = 24,
                      max_remotes = 16, max_commit_files = 16;

// The contract flags each variant carries (their meaning is the SDK's); discards and deletes are destructive.
void adjust_contract(ActionSpec& spec, const Op& op) {
    // Variants not listed, such as `Pull`, `Push` and `ApplyStash`, keep the flags that
    // `operation_action_spec` gave them.
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Op::ShowChanges> || std::is_same_v<T, Op::ShowHistory> ||
                          std::is_same_v<T, Op::ShowBranches> || std::is_same_v<T, Op::OpenChange> ||
                          std::is_same_v<T, Op::OpenCommit> || std::is_same_v<T, Op::CheckoutBranch> ||
                          std::is_same_v<T, Op::Fetch>) {
                spec.contract[1] = 0;
            } else if constexpr (std::is_same_v<T, Op::StageAll> || std::is_same_v<T, Op::UnstageAll> ||
                                 std::is_same_v<T, Op::StageFile> || std::is_same_v<T, Op::UnstageFile>) {
                spec.contract[0] = 1;
                spec.contract[1] = 0;
            } else if constexpr (std::is_same_v<T, Op::DiscardFile> || std::is_same_v<T, Op::DeleteBranch>) {
                spec.destructive();
            }
        },
        op.value);
}

// When the operation cannot be encoded the resource gets no action under this name.
void add_operation(Resource& resource, std::string name, std::string label, std::uint8_t kind, Op operation) {
    if (auto spec = operation_spec_for(std::move(name), std::move(label), kind, operation))
        resource.with_action(std::move(*spec));
}

// Settings are encoded as `TarvelAction`s under `tarvel_action_name`, unlike operations.
void add_setting(Resource& resource, std::string name, std::string label, const TarvelAction& action) {
    auto spec = res::setting_action_spec(std::move(name), std::move(label), std::string(tarvel_action_name),
                                         encode_action_args(tarvel_action_name, action));
    if (spec) resource.with_action(std::move(*spec));
}

void add_view_setting_actions(Resource& repo, const ViewSettings& settings) {
    // The label and payload name the layout the action switches to: with Split current, the action
    // reads "Diff layout: unified" and carries "unified".
    const bool split = settings.diff_layout == DiffLayout::Split;
    add_setting(
        repo, "diff-layout", split ? "Diff layout: unified" : "Diff layout: side-by-side",
        TarvelAction::SetDiffLayout{std::string(diff_layout_name(split ? DiffLayout::Unified : DiffLayout::Split))});
    // Each toggle carries the negation of the current value, so invoking it flips the setting, and
    // its label describes that flip.
    add_setting(repo, "syntax-highlight",
                settings.syntax_highlight ? "Turn off syntax highlighting" : "Turn on syntax highlighting",
                TarvelAction::SetSyntaxHighlight{!settings.syntax_highlight});
    add_setting(repo, "show-whitespace", settings.show_whitespace ? "Hide whitespace" : "Show whitespace",
                TarvelAction::SetShowWhitespace{!settings.show_whitespace});
    add_setting(repo, "wrap-lines", settings.wrap_lines ? "Stop wrapping long lines" : "Wrap long lines",
                TarvelAction::SetWrapLines{!settings.wrap_lines});
}

void add_text_actions(Resource& repo) {
    const std::string op_name(tarvel_operation_name);
    // The three text actions are built directly, not through `add_operation`, so `adjust_contract`
    // is never applied to them.
    repo.with_action(res::action_spec_with_description(
        res::action_spec_with_text_param("commit", "Commit staged changes", "Commit message", "summary", 1, op_name,
                                         commit_text_encode()),
        "Create a commit from the currently staged changes"));
    repo.with_action(res::action_spec_with_text_param("create-branch", "Create branch", "Branch name", "feature/name",
                                                      1, op_name, branch_text_encode()));
    repo.with_action(res::action_spec_with_text_param("save-stash", "Stash working changes", "Stash message",
                                                      "work in progress", 1, op_name, stash_text_encode()));
}

// A view of at most `at_most` leading elements, copying nothing: 60 commits with a bound of 48
// give the first 48, and 10 give all 10. It is valid only while `records` lives.
template <class Record>
std::span<const Record> first(const std::vector<Record>& records, std::size_t at_most) {
    return std::span<const Record>(records).first(std::min(records.size(), at_most));
}

}  // namespace

// High nibble first, then low: '/' (0x2F) gives "2f", and empty input gives an empty string.
std::string hex_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    // Reading bytes as unsigned char keeps bytes of 0x80 and above within the 16-entry table.
    for (const unsigned char byte : text) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    }
    return out;
}

// Every layout other than Split is named "unified".
std::string_view diff_layout_name(DiffLayout layout) { return layout == DiffLayout::Split ? "split" : "unified"; }

std::string branch_resource_id(std::string_view name) { return "tarvel.branch:" + hex_encode(name); }
std::string tag_resource_id(std::string_view name) { return "tarvel.tag:" + hex_encode(name); }
std::string remote_resource_id(std::string_view name) { return "tarvel.remote:" + hex_encode(name); }
// Commit ids go into the resource id as given, without hex encoding.
std::string commit_resource_id(std::string_view id) { return fmt::format("tarvel.commit:{}", id); }
std::string change_resource_id(ChangeArea area, std::string_view path) {
    // The area word is part of the id, so one path that is both staged and unstaged yields two
    // distinct resources.
    return fmt::format("tarvel.diff:{}:{}", change_area_text(area), hex_encode(path));
}

std::optional<ActionSpec> operation_spec_for(std::string name, std::string label, std::uint8_t kind,
                                             const TarvelOperation& operation) {
    auto spec = res::operation_action_spec(std::move(name), std::move(label), kind, std::string(tarvel_operation_name),
                                           encode_operation_args(tarvel_operation_name, operation));
    // Contract flags are adjusted only when the spec could be built.
    if (spec) adjust_contract(*spec, operation);
    return spec;
}

Resource change_resource(const ChangeEntry& entry, ChangeArea area) {
    const std::string_view word = change_area_text(area);
    Resource change = res::new_resource(change_resource_id(area, entry.path), "tarvel.diff",
                                        fmt::format("{} \u2014 {}", entry.path, word));
    add_operation(change, "open", "Open diff", 2, Op::OpenChange{std::string(word), entry.path});
    // Staged entries offer only open and unstage; unstaged and untracked entries offer open, stage
    // and discard.
    if (area == ChangeArea::Staged) {
        add_operation(change, "unstage", "Unstage file", 1, Op::UnstageFile{entry.path});
        return change;
    }
    add_operation(change, "stage", "Stage file", 1, Op::StageFile{entry.path});
    add_operation(change, "discard", "Discard file changes", 1, Op::DiscardFile{entry.path});
    return change;
}

Resource commit_resource(const CommitRecord& commit) {
    Resource resource = res::new_resource(commit_resource_id(commit.id), "tarvel.commit", commit.summary);
    add_operation(resource, "open", "Open commit", 2, Op::OpenCommit{commit.id});
    for (const ChangeEntry& file : first(commit.files, max_commit_files)) {
        // File ids include the commit id, so the same path touched by two commits gives two
        // distinct children.
        resource.with_child(res::new_resource(fmt::format("tarvel.commit-file:{}:{}", commit.id, hex_encode(file.path)),
                                              "tarvel.commit-file", file.path));
    }
    return resource;
}

Resource branch_resource(const BranchRecord& branch) {
    Resource resource = res::new_resource(branch_resource_id(branch.name), "tarvel.branch", branch.name);
    // The head branch gets no checkout or delete action.
    if (branch.is_head) return resource;
    add_operation(resource, "checkout", "Check out branch", 1, Op::CheckoutBranch{branch.name});
    // Remote branches can be checked out but not deleted.
    if (!branch.is_remote) add_operation(resource, "delete", "Delete branch", 1, Op::DeleteBranch{branch.name});
    return resource;
}

Resource remote_resource(const RemoteRecord& remote) {
    Resource resource = res::new_resource(remote_resource_id(remote.name), "tarvel.remote", remote.name);
    add_operation(resource, "fetch", "Fetch remote", 1, Op::Fetch{remote.name});
    add_operation(resource, "pull", "Pull from remote", 1, Op::Pull{remote.name});
    add_operation(resource, "push", "Push to remote", 1, Op::Push{remote.name});
    return resource;
}

void build_change_resources(Resource& collection, const RepoSnapshot& snapshot) {
    // The areas are filled in this order against the shared bound: 40 staged and 20 unstaged
    // entries give all 40 staged, 8 unstaged and no untracked.
    for (ChangeArea area : {ChangeArea::Staged, ChangeArea::Unstaged, ChangeArea::Untracked}) {
        for (const ChangeEntry& entry : change_list(snapshot, area)) {
            // The size check runs before each insertion and counts whatever children `collection`
            // already had.
            if (collection.children.size() == max_changes) return;
            collection.with_child(change_resource(entry, area));
        }
    }
}

void build_tag_resources(Resource& collection, const std::vector<TagRecord>& tags) {
    for (const TagRecord& tag : first(tags, max_tags))
        collection.with_child(res::new_resource(tag_resource_id(tag.name), "tarvel.tag", tag.name));
}

void build_stash_resources(Resource& collection, const std::vector<StashRecord>& stashes) {
    for (const StashRecord& stash : first(stashes, max_stashes)) {
        // Stash ids use the stash's index field rather than a hex-encoded name.
        Resource resource =
            res::new_resource(fmt::format("tarvel.stash:{}", stash.index), "tarvel.stash", stash.message);
        add_operation(resource, "apply", "Apply stash", 1, Op::ApplyStash{stash.index});
        collection.with_child(std::move(resource));
    }
}

std::vector<Resource> repository_resource(const RepoSnapshot& snapshot, const app_state::StateDocument& document) {
    // The id is keyed on the path, or on the name when the path is empty.
    const std::string& key = snapshot.path.empty() ? snapshot.name : snapshot.path;
    // A name that is empty or only whitespace is labelled "Repository".
    const bool blank_name = trim_unicode_space(snapshot.name).empty();
    Resource repo = res::new_resource("tarvel.repo:" + hex_encode(key), "tarvel.repo",
                                      blank_name ? std::string("Repository") : snapshot.name);
    add_view_setting_actions(repo, load_view_settings(document));
    add_operation(repo, "show-changes", "Show changes", 2, Op::ShowChanges{});
    add_operation(repo, "show-history", "Show history", 2, Op::ShowHistory{});
    add_operation(repo, "show-branches", "Show branches and remotes", 2, Op::ShowBranches{});
    add_operation(repo, "stage-all", "Stage all changes", 1, Op::StageAll{});
    add_operation(repo, "unstage-all", "Unstage all changes", 1, Op::UnstageAll{});
    add_text_actions(repo);

    const auto collection = [](const char* id, const char* label) {
        return res::collection_resource(id, "tarvel.collection", label);
    };
    Resource changes = collection("tarvel.changes", "Changes");
    build_change_resources(changes, snapshot);
    Resource history = collection("tarvel.history", "History");
    for (const CommitRecord& commit : first(snapshot.history, max_commits)) history.with_child(commit_resource(commit));
    Resource branches = collection("tarvel.branches", "Branches");
    for (const BranchRecord& branch : first(snapshot.branches, max_branches))
        branches.with_child(branch_resource(branch));
    Resource tags = collection("tarvel.tags", "Tags");
    build_tag_resources(tags, snapshot.tags);
    Resource stashes = collection("tarvel.stashes", "Stashes");
    build_stash_resources(stashes, snapshot.stashes);
    Resource remotes = collection("tarvel.remotes", "Remotes");
    for (const RemoteRecord& remote : first(snapshot.remotes, max_remotes)) remotes.with_child(remote_resource(remote));

    // The collections are attached in a fixed order: changes, history, branches, tags, stashes,
    // remotes.
    repo.with_child(std::move(changes)).with_child(std::move(history)).with_child(std::move(branches));
    repo.with_child(std::move(tags)).with_child(std::move(stashes)).with_child(std::move(remotes));
    return {std::move(repo)};
}

std::vector<Resource> resource_model(const AppState& app, const app_state::StateDocument& document) {
    // With no repository open the SDK gets an empty list rather than an empty repository.
    if (shows_no_repository(app.workspace)) return {};
    return repository_resource(app.snapshot, document);
}

}  // namespace tarvel
