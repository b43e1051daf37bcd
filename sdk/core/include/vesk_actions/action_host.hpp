#pragma once
// The action host a widget holds: dispatches its typed actions into the state document and
// remembers the heads from before the first of them until the SDK takes them.
#include <app_state/state_document.hpp>
#include <vesk_actions/action.hpp>
#include <vesk_actions/context.hpp>

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk_actions::action_host {

struct PendingRecord {
    std::vector<app_state::ChangeHash> heads_before;
};

class ActionHost {
public:
    // Encodes with `encode_action_args(name, action)`, found next to the action's type, then
    // runs the dispatch. A failure is logged ("action dispatch failed") and returned.
    template <class A>
    std::expected<void, vesk_actions::ActionError> dispatch_with_context(
        app_state::StateDocument& document, std::string_view name, const A& action,
        std::optional<vesk_actions::ActionContext> context) {
        return dispatch_encoded(document, name, encode_action_args(name, action), std::move(context));
    }

    std::expected<void, vesk_actions::ActionError> dispatch_encoded(
        app_state::StateDocument& document, std::string_view name,
        std::expected<vesk_actions::EncodedAction, vesk_actions::ActionError> encoded,
        std::optional<vesk_actions::ActionContext> context);

    std::optional<PendingRecord> take_pending();
    bool has_pending() const { return pending_.has_value(); }
    const std::optional<vesk_actions::EncodedAction>& last_action() const { return last_; }
    void set_own_context(std::optional<vesk_actions::ActionContext> context) { own_ = std::move(context); }

private:
    std::optional<std::vector<app_state::ChangeHash>> pending_;
    std::optional<vesk_actions::EncodedAction> last_;
    std::optional<vesk_actions::ActionContext> own_;
};

}  // namespace vesk_actions::action_host
