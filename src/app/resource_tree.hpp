#pragma once
// The resource tree the SDK lists and invokes: the repository with its view-setting, screen and
// repository actions, and its six bounded collections of changes, commits, branches, tags,
// stashes and remotes. Built afresh on every request; nothing of it is kept.

#include "app/app_state.hpp"
#include "app/typed_args.hpp"
#include "app/view_settings.hpp"
#include "git/repo_snapshot.hpp"

#include <app_state/state_document.hpp>
#include <vesk_actions/resource.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

using vesk_actions::resource::ActionSpec;
using vesk_actions::resource::Resource;

// Two lower-case hexadecimal digits per byte, no separator: "ab/" gives "61622f".
std::string hex_encode(std::string_view text);
std::string_view diff_layout_name(DiffLayout layout);

std::string branch_resource_id(std::string_view name);
std::string tag_resource_id(std::string_view name);
std::string remote_resource_id(std::string_view name);
std::string change_resource_id(ChangeArea area, std::string_view path);
std::string commit_resource_id(std::string_view id);

// A "tarvel.operation" action of `kind`; absent when the operation cannot be encoded.
std::optional<ActionSpec> operation_spec_for(std::string name, std::string label, std::uint8_t kind,
                                             const TarvelOperation& operation);

// `area` is the list the entry is in, which for a conflicted entry is not its own area field.
Resource change_resource(const ChangeEntry& entry, ChangeArea area);
Resource commit_resource(const CommitRecord& commit);
Resource branch_resource(const BranchRecord& branch);
Resource remote_resource(const RemoteRecord& remote);

// One child of `collection` per element, up to each collection's bound.
void build_change_resources(Resource& collection, const RepoSnapshot& snapshot);
void build_tag_resources(Resource& collection, const std::vector<TagRecord>& tags);
void build_stash_resources(Resource& collection, const std::vector<StashRecord>& stashes);

// The one repository resource, its view-setting labels read from `document`.
std::vector<Resource> repository_resource(const RepoSnapshot& snapshot, const app_state::StateDocument& document);
// The repository resource, or nothing while no repository is open.
std::vector<Resource> resource_model(const AppState& app, const app_state::StateDocument& document);

}  // namespace tarvel
