#pragma once
// Decoding an encoded action and applying it to the state document as one change.
#include <vesk_actions/action.hpp>
#include <vesk_actions/context.hpp>
#include <vesk_actions/registry.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace vesk_actions {

class ActionTransport {
public:
    virtual ~ActionTransport() = default;
    virtual DecodeResult decode(const EncodedAction& action) const = 0;
};

// In-process: through the registry the application registered its decoders in.
class LocalTransport final : public ActionTransport {
public:
    explicit LocalTransport(const ActionRegistry* registry) : registry_(registry) {}
    DecodeResult decode(const EncodedAction& action) const override;

private:
    const ActionRegistry* registry_;
};

namespace executor {
// Seals what is pending, decodes, applies. A failed apply is rolled back; a successful one
// becomes one change labelled with the context's label (or the action name).
std::expected<void, ActionError> dispatch_by_with_context(app_state::StateDocument& document,
                                                          const EncodedAction& action, const ActionTransport& transport,
                                                          std::span<const std::uint8_t> actor,
                                                          const ActionContext& context);
std::expected<void, ActionError> dispatch_by(app_state::StateDocument& document, const EncodedAction& action,
                                             const ActionTransport& transport, std::span<const std::uint8_t> actor);
}  // namespace executor

namespace bound_dispatch {
// An outside requester waiting for a typed action. Nothing registers expectations yet, so
// typed_action_before finds none and report_typed_action has nobody to tell.
struct Record {
    std::uint64_t id = 0;
    EncodedAction expected;
    std::vector<app_state::ChangeHash> heads;
};
std::optional<Record> typed_action_before(app_state::StateDocument& document, const EncodedAction& action);
void report_typed_action(app_state::StateDocument& document, const Record& record,
                         std::vector<app_state::ChangeHash> heads_after);
}  // namespace bound_dispatch

}  // namespace vesk_actions
