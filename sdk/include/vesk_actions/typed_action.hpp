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
    // true: a passing change the SDK need not keep (not persisted).
    virtual bool ephemeral() const = 0;
    // true: worth keeping in the document's history (undo, journal).
    virtual bool undoable() const = 0;
};

}  // namespace vesk_actions
