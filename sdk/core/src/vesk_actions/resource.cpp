/*
 * Builds action specs and resource trees. Encoders are shared immutable functions: a fixed one
 * returns one encoded action whatever the arguments, and a text one passes the "value" text
 * argument to an inner function. The spec builders fill in name, label, action id, encoder, kind
 * and a contract array picked from the kind. find_resource searches the resulting tree.
 */
#include <vesk_actions/resource.hpp>

#include <fmt/format.h>

namespace vesk_actions::resource {

SharedEncodeFn fixed_encode(EncodedAction action) {
    // The action is moved into the lambda once, and each call returns a copy of it without looking
    // at the arguments.
    return std::make_shared<const EncodeFn>([action = std::move(action)](const ActionArgs&) { return action; });
}

SharedEncodeFn text_encode(std::function<EncodedAction(std::string)> inner) {
    return std::make_shared<const EncodeFn>([inner = std::move(inner)](const ActionArgs& args) {
        // A missing "value" argument becomes an empty string rather than an error; the key matches
        // the parameter that action_spec_with_text_param declares.
        return inner(ActionArgs::text(args, "value").value_or(std::string()));
    });
}

// Every outcome is reduced to an action. A failed one becomes an invalid-arguments action carrying
// the error's display text. One that already names the expected operation type or the
// invalid-arguments action passes through unchanged. Any other name is replaced: name "delete"
// with operation_type "rename" gives invalid arguments with "action delete does not produce
// operation type rename".
EncodedAction enforce_operation_type(std::expected<EncodedAction, ActionError> outcome,
                                     std::string_view operation_type) {
    if (!outcome) return EncodedAction{std::string(kInvalidArguments), outcome.error().display()};
    if (outcome->name == operation_type || outcome->name == kInvalidArguments) return std::move(*outcome);
    return EncodedAction{std::string(kInvalidArguments),
                         fmt::format("action {} does not produce operation type {}", outcome->name, operation_type)};
}

std::array<std::uint8_t, 5> contract_for_kind(std::uint8_t kind) {
    // Kind 2 gets one fixed array, and every other kind, including the 0 used by
    // setting_action_spec, gets the other.
    if (kind == 2) return {0, 0, 0, 0, 1};
    return {0, 2, 0, 1, 3};
}

std::optional<ActionSpec> operation_action_spec(std::string name, std::string label, std::uint8_t kind,
                                                std::string action_id,
                                                std::expected<EncodedAction, ActionError> encoded) {
    // A failed encoding yields no spec, and the error itself is dropped.
    if (!encoded) return std::nullopt;
    ActionSpec spec;
    spec.name = std::move(name);
    spec.label = std::move(label);
    spec.action_id = std::move(action_id);
    spec.encode = fixed_encode(std::move(*encoded));
    spec.kind = kind;
    spec.contract = contract_for_kind(kind);
    return spec;
}

std::optional<ActionSpec> setting_action_spec(std::string name, std::string label, std::string action_id,
                                              std::expected<EncodedAction, ActionError> encoded) {
    // Settings are operation specs of kind 0.
    return operation_action_spec(std::move(name), std::move(label), 0, std::move(action_id), std::move(encoded));
}

ActionSpec action_spec_with_text_param(std::string name, std::string label, std::string param_label,
                                       std::string placeholder, std::uint8_t kind, std::string action_id,
                                       SharedEncodeFn encode) {
    ActionSpec spec;
    spec.name = std::move(name);
    spec.label = std::move(label);
    spec.param = TextParam{"value", std::move(param_label), std::move(placeholder)};
    spec.action_id = std::move(action_id);
    spec.encode = std::move(encode);
    spec.kind = kind;
    spec.contract = contract_for_kind(kind);
    return spec;
}

ActionSpec action_spec_with_description(ActionSpec spec, std::string description) {
    spec.description = std::move(description);
    return spec;
}

Resource new_resource(std::string id, std::string kind, std::string label) {
    return Resource{std::move(id), std::move(kind), std::move(label), {}, {}};
}

Resource collection_resource(std::string id, std::string kind, std::string label) {
    return new_resource(std::move(id), std::move(kind), std::move(label));
}

// The search is depth-first, parents before their children and earlier roots before later ones,
// and returns the first match. The pointer refers into roots and is valid only while those vectors
// are left unchanged. An unknown id gives nullptr.
const Resource* find_resource(const std::vector<Resource>& roots, std::string_view id) {
    for (const auto& r : roots) {
        if (r.id == id) return &r;
        if (const auto* found = find_resource(r.children, id)) return found;
    }
    return nullptr;
}

}  // namespace vesk_actions::resource
