#pragma once
// Delivers requests from outside the pointer to the root widget on the UI thread: an action of
// its resource tree, or a raw typed action. A typed operation goes through the lifecycle-aware
// entry with a fresh completion token; a pending one is polled by that token on every tick,
// whether or not frames are drawn and whether or not its requester still listens.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vesk_ui/widget.hpp"

#include <app_state/state_document.hpp>
#include <vesk_actions/action.hpp>
#include <vesk_actions/context.hpp>
#include <vesk_actions/operation.hpp>
#include <vesk_actions/registry.hpp>

namespace vesk_ui::router {

struct RouterEvent {
    enum class Kind : std::uint8_t { Handled, NotHandled, Error, Pending, Notice, Completed, Failed };
    Kind kind = Kind::Handled;
    std::string id;  // the notice or failure id ("git.remote"); empty otherwise
    std::string text;  // error, notice or failure text
    std::optional<vesk_actions::operation::CompletionToken> token;

    // The last event of a request; Pending and Notice are followed by more.
    bool is_final() const { return kind != Kind::Pending && kind != Kind::Notice; }
    bool operator==(const RouterEvent&) const = default;
};

using Reply = std::function<void(const RouterEvent&)>;
using RequestId = std::uint64_t;

class ActionRouter {
public:
    // `source` names the requesters' side in the context of a dispatched action.
    ActionRouter(widget::Widget& root, app_state::StateDocument& document, const vesk_actions::ActionRegistry& registry,
                 vesk_actions::ActionSource source);

    std::vector<vesk_actions::resource::Resource> list() const;
    // The action `action_name` of the resource `resource_id`: its spec encodes `args`, and the
    // kind of a typed operation comes from the spec.
    RequestId invoke(std::string_view resource_id, std::string_view action_name, const vesk_actions::ActionArgs& args,
                     Reply reply);
    // A typed action named by the caller, its JSON text passed on exactly as given.
    RequestId submit_typed(std::string_view id, std::uint8_t kind, std::string_view json, Reply reply);
    // A semantic action on the node `semantic_id` of the accessibility tree: handled when performed.
    RequestId perform(std::string_view semantic_id, const access::SemanticAction& action, Reply reply);

    // Every loop iteration: polls each outstanding token once.
    void tick();
    bool has_outstanding() const { return !outstanding_.empty(); }
    // The requester has gone: its events are dropped, but its token is still polled to its end.
    void forget(RequestId request);

private:
    struct Outstanding {
        RequestId request;
        vesk_actions::operation::CompletionToken token;
        Reply reply;
    };
    RequestId dispatch_encoded(const vesk_actions::EncodedAction& action, std::uint8_t kind, std::string label,
                               Reply reply);
    RequestId typed(std::string_view id, std::uint8_t kind, std::string_view json, Reply reply);
    RequestId finish(Reply& reply, RouterEvent event);

    widget::Widget& root_;
    app_state::StateDocument& document_;
    const vesk_actions::ActionRegistry& registry_;
    vesk_actions::ActionSource source_;
    std::vector<Outstanding> outstanding_;
    RequestId next_request_ = 1;
};

}  // namespace vesk_ui::router
