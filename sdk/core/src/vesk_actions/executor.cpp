/*
 * Decodes an encoded action through a transport and applies it to a state document as one commit.
 * The commit is labelled with the context's label or, when that is empty, the action's name.
 */
#include <vesk_actions/executor.hpp>

namespace vesk_actions {

DecodeResult LocalTransport::decode(const EncodedAction& action) const {
    // The reserved name carries an error message in place of arguments, so it fails before any
    // registry lookup.
    if (action.name == kInvalidArguments) return std::unexpected(ActionError::invalid_arguments(action.args));
    // A transport without a registry treats every other name as unknown.
    const Decoder* decoder = registry_ ? registry_->find(action.name) : nullptr;
    if (!decoder) return std::unexpected(ActionError::unknown_action(action.name));
    return (*decoder)(action.args);
}

namespace executor {
namespace {

std::expected<void, ActionError> run(app_state::StateDocument& document, const EncodedAction& action,
                                     const ActionTransport& transport, std::string_view label) {
    // What was pending belongs to whoever wrote it, not to this action.
    document.commit();
    auto typed = transport.decode(action);
    if (!typed) return std::unexpected(typed.error());
    // A decoder may succeed yet produce no action, and that is reported as undecodable.
    if (!*typed) return std::unexpected(ActionError::undecodable_arguments(action.name, "decoder returned nothing"));
    if (auto applied = (*typed)->apply(document); !applied) {
        // Undoes a partial apply so that failed edits never reach the next commit.
        document.rollback();
        return std::unexpected(ActionError::apply_failed(action.name, applied.error().message));
    }
    document.commit(label.empty() ? std::string_view(action.name) : label);
    return {};
}

}  // namespace

std::expected<void, ActionError> dispatch_by_with_context(app_state::StateDocument& document,
                                                          const EncodedAction& action, const ActionTransport& transport,
                                                          std::span<const std::uint8_t>, const ActionContext& context) {
    return run(document, action, transport, context.label);
}

std::expected<void, ActionError> dispatch_by(app_state::StateDocument& document, const EncodedAction& action,
                                             const ActionTransport& transport, std::span<const std::uint8_t>) {
    return run(document, action, transport, {});
}

}  // namespace executor

namespace bound_dispatch {

// Yields no record for any document or action, so ActionHost falls back to the document's current
// heads.
std::optional<Record> typed_action_before(app_state::StateDocument&, const EncodedAction&) { return std::nullopt; }

void report_typed_action(app_state::StateDocument&, const Record&, std::vector<app_state::ChangeHash>) {}

}  // namespace bound_dispatch

}  // namespace vesk_actions
