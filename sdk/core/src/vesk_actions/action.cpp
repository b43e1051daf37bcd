/*
 * Builds action error values and renders them as messages for users, and holds two lookup tables
 * used during dispatch: named text arguments in ActionArgs and the name-to-decoder map of
 * ActionRegistry. Each error factory fixes which of the action name and the detail it fills, and
 * display formats its message from exactly those fields.
 */
#include <vesk_actions/action.hpp>
#include <vesk_actions/registry.hpp>

#include <fmt/format.h>

namespace vesk_actions {

ActionError ActionError::encoding_failed(std::string writer_error) {
    return ActionError(Kind::EncodingFailed, {}, std::move(writer_error));
}
ActionError ActionError::undecodable_arguments(std::string action, std::string reader_error) {
    return ActionError(Kind::UndecodableArguments, std::move(action), std::move(reader_error));
}
ActionError ActionError::unknown_action(std::string action) {
    return ActionError(Kind::UnknownAction, std::move(action), {});
}
ActionError ActionError::invalid_arguments(std::string message) {
    // The action name is set to kInvalidArguments, the same name LocalTransport::decode turns into
    // this error.
    return ActionError(Kind::InvalidArguments, std::string(kInvalidArguments), std::move(message));
}
ActionError ActionError::apply_failed(std::string action, std::string document_error) {
    return ActionError(Kind::ApplyFailed, std::move(action), std::move(document_error));
}

std::string ActionError::display() const {
    switch (kind_) {
    case Kind::EncodingFailed: return fmt::format("could not encode action arguments: {}", detail_);
    case Kind::UndecodableArguments: return fmt::format("invalid arguments for action {}: {}", action_, detail_);
    case Kind::UnknownAction: return fmt::format("unknown action {}", action_);
    case Kind::InvalidArguments: return fmt::format("invalid arguments: {}", detail_);
    case Kind::ApplyFailed: return fmt::format("action {} failed: {}", action_, detail_);
    }
    // Reached only for a kind value outside the listed enumerators.
    return detail_;
}

ActionArgs& ActionArgs::with_text(std::string key, std::string value) {
    // A repeated key replaces the earlier value; returning *this lets calls be chained.
    texts_.insert_or_assign(std::move(key), std::move(value));
    return *this;
}

std::optional<std::string> ActionArgs::text(std::string_view key) const {
    auto it = texts_.find(key);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

void ActionRegistry::insert(std::string name, Decoder decoder) {
    // Registering a name again replaces its decoder.
    decoders_.insert_or_assign(std::move(name), std::move(decoder));
}

const Decoder* ActionRegistry::find(std::string_view name) const {
    auto it = decoders_.find(name);
    // Points at the decoder held in the registry rather than a copy, and is null for an unknown
    // name.
    return it == decoders_.end() ? nullptr : &it->second;
}

}  // namespace vesk_actions
