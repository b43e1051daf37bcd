#pragma once
// The resource tree a widget offers: named resources with actions the SDK can list and invoke.
#include <vesk_actions/action.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk_actions::resource {

// Encode functions are immutable once built, so sharing them between threads is safe.
using EncodeFn = std::function<EncodedAction(const ActionArgs&)>;
using SharedEncodeFn = std::shared_ptr<const EncodeFn>;

// Every call returns a copy of the one owned action.
SharedEncodeFn fixed_encode(EncodedAction action);
// Reads the text argument "value" (absent: empty) and hands it to the inner function.
SharedEncodeFn text_encode(std::function<EncodedAction(std::string)> inner);

// A matching action, or one carrying an error text, passes as it is; an encoding error or an
// action of another name becomes an invalid-arguments action with the reason as its text.
EncodedAction enforce_operation_type(std::expected<EncodedAction, ActionError> outcome,
                                     std::string_view operation_type);

struct TextParam {
    std::string key = "value";
    std::string label;
    std::string placeholder;
};

struct ActionSpec {
    std::string name;
    std::string label;
    std::optional<std::string> description;
    std::optional<TextParam> param;
    std::string action_id;
    SharedEncodeFn encode;
    std::uint8_t kind = 0;
    std::array<std::uint8_t, 5> contract{};  // [0] and [1] are the two contract flags
    bool is_destructive = false;

    ActionSpec& destructive() & {
        is_destructive = true;
        return *this;
    }
    ActionSpec&& destructive() && {
        is_destructive = true;
        return std::move(*this);
    }
};

// Contract bytes from the operation kind: kind 2 -> 0,0,0,0,1; others -> 0,2,0,1,3.
std::array<std::uint8_t, 5> contract_for_kind(std::uint8_t kind);

// Absent when the action could not be encoded.
std::optional<ActionSpec> operation_action_spec(std::string name, std::string label, std::uint8_t kind,
                                                std::string action_id,
                                                std::expected<EncodedAction, ActionError> encoded);
std::optional<ActionSpec> setting_action_spec(std::string name, std::string label, std::string action_id,
                                              std::expected<EncodedAction, ActionError> encoded);
ActionSpec action_spec_with_text_param(std::string name, std::string label, std::string param_label,
                                       std::string placeholder, std::uint8_t kind, std::string action_id,
                                       SharedEncodeFn encode);
ActionSpec action_spec_with_description(ActionSpec spec, std::string description);

struct Resource {
    std::string id;
    std::string kind;
    std::string label;
    std::vector<ActionSpec> actions;
    std::vector<Resource> children;

    Resource& with_action(ActionSpec spec) {
        actions.push_back(std::move(spec));
        return *this;
    }
    Resource& with_child(Resource child) {
        children.push_back(std::move(child));
        return *this;
    }
};

Resource new_resource(std::string id, std::string kind, std::string label);
Resource collection_resource(std::string id, std::string kind, std::string label);
// Depth first; the first match.
const Resource* find_resource(const std::vector<Resource>& roots, std::string_view id);

}  // namespace vesk_actions::resource
