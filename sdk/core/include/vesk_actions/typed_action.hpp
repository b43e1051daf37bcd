#pragma once
// The object a decoder returns: the SDK asks it for its debug text, applies it to the state
// document, and reads its two flags.
#include <app_state/state_document.hpp>

#include <expected>
#include <string>

namespace vesk_actions {

class TypedAction {
public:
    virtual ~TypedAction() = default;
    virtual std::string debug_text() const = 0;
    virtual std::expected<void, app_state::DocError> apply(app_state::StateDocument& document) = 0;
    // A hint that the change is passing and need not be kept; this SDK keeps every change.
    virtual bool ephemeral() const = 0;
    // A hint that the change belongs in an undo history; this SDK has none yet.
    virtual bool undoable() const = 0;
};

}  // namespace vesk_actions
