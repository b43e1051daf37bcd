#pragma once
// Joins TarvelAction and TarvelOperation to the SDK's action system: the decoder registered for
// "tarvel.action", the encoders, the dispatch context of the window, and the encode functions that
// the resource tree attaches to its action specs.

#include "app/typed_args.hpp"

#include <vesk_actions/action.hpp>
#include <vesk_actions/context.hpp>
#include <vesk_actions/registry.hpp>
#include <vesk_actions/resource.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tarvel {

// The application's reverse-DNS identifier: names the dispatch source and the settings store.
inline constexpr std::string_view tarvel_app_id = "dev.tarvel.Tarvel";
inline constexpr std::string_view tarvel_source_name = "Git";
inline constexpr std::string_view tarvel_action_name = "tarvel.action";
inline constexpr std::string_view tarvel_operation_name = "tarvel.operation";

// Registers the decoder of "tarvel.action"; called once by the init callback.
void register_actions(vesk_actions::ActionRegistry& registry);
// Inserts a decoder for `name`, replacing one registered before.
void register_typed_action(vesk_actions::ActionRegistry& registry, std::string_view name);
// The decoder's body: a TarvelAction wrapped as the SDK's typed action, or the undecodable-arguments error.
vesk_actions::DecodeResult decode_action_args(std::string_view name, std::string_view bytes);

std::expected<vesk_actions::EncodedAction, vesk_actions::ActionError> encode_operation_args(
    std::string name, const TarvelOperation& operation);
std::expected<vesk_actions::EncodedAction, vesk_actions::ActionError> encode_operation_args(
    std::string_view name, const TarvelOperation& operation);
// Also found by the SDK action host next to TarvelAction.
std::expected<vesk_actions::EncodedAction, vesk_actions::ActionError> encode_action_args(std::string_view name,
                                                                                         const TarvelAction& action);

// The context of a window dispatch, labelled after the action's variant ("Set diff layout").
vesk_actions::ActionContext typed_action_context(std::string_view source_id, std::string_view source_name,
                                                 const TarvelAction& action);
// The label for an action written as `json`: a one-key object names its key, a string itself,
// anything else "Update".
std::string context_label_from_json(std::string_view json);

// Inner functions of the text encode functions: one operation built from the text parameter.
vesk_actions::EncodedAction encode_commit_operation(std::string text);
vesk_actions::EncodedAction encode_stash_operation(std::string text);
vesk_actions::EncodedAction encode_branch_operation(std::string text);

// Encode functions for the resource tree that build the action from the text parameter "value".
vesk_actions::resource::SharedEncodeFn commit_text_encode();
vesk_actions::resource::SharedEncodeFn stash_text_encode();
vesk_actions::resource::SharedEncodeFn branch_text_encode();

}  // namespace tarvel
