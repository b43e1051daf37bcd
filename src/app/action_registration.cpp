#include "app/action_registration.hpp"

#include "app/view_settings.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tarvel {

namespace {

using vesk_actions::ActionError;
using vesk_actions::EncodedAction;

// Builds the operation from the text and encodes it; a writer failure becomes an action that only
// carries its reason, which the SDK refuses with that text.
EncodedAction encode_text_operation(TarvelOperation operation, std::string_view what) {
    auto encoded = encode_operation_args(tarvel_operation_name, operation);
    if (!encoded) {
        encoded =
            EncodedAction{std::string(vesk_actions::kInvalidArguments),
                          fmt::format("git {} operation could not be serialized: {}", what, encoded.error().display())};
    }
    return vesk_actions::resource::enforce_operation_type(std::move(encoded), tarvel_operation_name);
}

}  // namespace

void register_actions(vesk_actions::ActionRegistry& registry) { register_typed_action(registry, tarvel_action_name); }

void register_typed_action(vesk_actions::ActionRegistry& registry, std::string_view name) {
    registry.insert(std::string(name),
                    [owned = std::string(name)](std::string_view bytes) { return decode_action_args(owned, bytes); });
}

vesk_actions::DecodeResult decode_action_args(std::string_view name, std::string_view bytes) {
    auto action = action_from_json(bytes);
    if (!action) return std::unexpected(ActionError::undecodable_arguments(std::string(name), action.error()));
    return std::make_unique<ViewSettingsAction>(std::move(*action));
}

std::expected<EncodedAction, ActionError> encode_operation_args(std::string name, const TarvelOperation& operation) {
    return EncodedAction{std::move(name), operation_to_json(operation)};
}

std::expected<EncodedAction, ActionError> encode_operation_args(std::string_view name,
                                                                const TarvelOperation& operation) {
    return encode_operation_args(std::string(name), operation);
}

std::expected<EncodedAction, ActionError> encode_action_args(std::string_view name, const TarvelAction& action) {
    return EncodedAction{std::string(name), serialize_action(action)};
}

std::string context_label_from_json(std::string_view json) {
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_object() && value.size() == 1) return vesk_actions::humanize_identifier(value.begin().key());
    if (value.is_string()) return vesk_actions::humanize_identifier(value.get<std::string>());
    return "Update";
}

vesk_actions::ActionContext typed_action_context(std::string_view source_id, std::string_view source_name,
                                                 const TarvelAction& action) {
    vesk_actions::ActionContext context;
    context.label = context_label_from_json(serialize_action(action));
    return std::move(context).with_action_source(std::string(source_id), std::string(source_name));
}

EncodedAction encode_commit_operation(std::string text) {
    return encode_text_operation(TarvelOperation::Commit{std::move(text)}, "commit");
}

EncodedAction encode_stash_operation(std::string text) {
    return encode_text_operation(TarvelOperation::SaveStash{std::move(text)}, "stash");
}

EncodedAction encode_branch_operation(std::string text) {
    return encode_text_operation(TarvelOperation::CreateBranch{std::move(text)}, "branch");
}

vesk_actions::resource::SharedEncodeFn commit_text_encode() {
    return vesk_actions::resource::text_encode(encode_commit_operation);
}

vesk_actions::resource::SharedEncodeFn stash_text_encode() {
    return vesk_actions::resource::text_encode(encode_stash_operation);
}

vesk_actions::resource::SharedEncodeFn branch_text_encode() {
    return vesk_actions::resource::text_encode(encode_branch_operation);
}

}  // namespace tarvel
