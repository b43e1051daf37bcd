#include "vesk_ui/action_router.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <vesk_actions/executor.hpp>
#include <vesk_actions/resource.hpp>

namespace vesk_ui::router {
namespace {

using vesk_actions::operation::CompletionToken;
using vesk_actions::operation::DispatchOutcome;
using vesk_actions::operation::ProgressRecord;
using Kind = RouterEvent::Kind;

RouterEvent event(Kind kind, std::string text = {}) { return RouterEvent{kind, {}, std::move(text), std::nullopt}; }

RouterEvent from_progress(const ProgressRecord& record) {
    switch (record.kind) {
    case ProgressRecord::Kind::Notice: return {Kind::Notice, record.id, record.text, record.token};
    case ProgressRecord::Kind::Completion: return {Kind::Completed, {}, {}, record.token};
    case ProgressRecord::Kind::Failure: break;
    }
    return {Kind::Failed, record.id, record.text, record.token};
}

const vesk_actions::resource::ActionSpec* action_named(const vesk_actions::resource::Resource& resource,
                                                       std::string_view name) {
    for (const auto& spec : resource.actions)
        if (spec.name == name) return &spec;
    return nullptr;
}

}  // namespace

ActionRouter::ActionRouter(widget::Widget& root, app_state::StateDocument& document,
                           const vesk_actions::ActionRegistry& registry, vesk_actions::ActionSource source)
    : root_(root), document_(document), registry_(registry), source_(std::move(source)) {}

std::vector<vesk_actions::resource::Resource> ActionRouter::list() const { return root_.resource_model(document_); }

RequestId ActionRouter::finish(Reply& reply, RouterEvent final_event) {
    if (reply) reply(final_event);
    return next_request_++;
}

RequestId ActionRouter::invoke(std::string_view resource_id, std::string_view action_name,
                               const vesk_actions::ActionArgs& args, Reply reply) {
    // The tree is the widget's answer of this moment: built afresh for each request.
    const auto tree = list();
    const auto* resource = vesk_actions::resource::find_resource(tree, resource_id);
    if (!resource) return finish(reply, event(Kind::Error, fmt::format("unknown resource {}", resource_id)));
    const auto* spec = action_named(*resource, action_name);
    if (!spec || !spec->encode)
        return finish(reply, event(Kind::Error, fmt::format("resource {} has no action {}", resource_id, action_name)));
    const vesk_actions::EncodedAction encoded = (*spec->encode)(args);
    return dispatch_encoded(encoded, spec->kind, spec->label, std::move(reply));
}

RequestId ActionRouter::submit_typed(std::string_view id, std::uint8_t kind, std::string_view json, Reply reply) {
    return dispatch_encoded(vesk_actions::EncodedAction{std::string(id), std::string(json)}, kind, std::string(id),
                            std::move(reply));
}

RequestId ActionRouter::perform(std::string_view semantic_id, const access::SemanticAction& action, Reply reply) {
    vesk_actions::ActionContext context{std::string(semantic_id), source_, std::nullopt, std::nullopt, &document_};
    const bool performed = root_.perform_action(semantic_id, action, context);
    return finish(reply, event(performed ? Kind::Handled : Kind::NotHandled));
}

RequestId ActionRouter::dispatch_encoded(const vesk_actions::EncodedAction& action, std::uint8_t kind,
                                         std::string label, Reply reply) {
    if (action.name == vesk_actions::kInvalidArguments) return finish(reply, event(Kind::Error, action.args));
    if (registry_.find(action.name)) {
        vesk_actions::ActionContext context{std::move(label), source_, std::nullopt, std::nullopt, nullptr};
        const vesk_actions::LocalTransport transport(&registry_);
        auto applied = vesk_actions::executor::dispatch_by_with_context(document_, action, transport,
                                                                        document_.actor_bytes(), context);
        return finish(reply, applied ? event(Kind::Handled) : event(Kind::Error, applied.error().display()));
    }
    const auto ids = root_.typed_action_ids();
    if (std::ranges::find(ids, action.name) != ids.end())
        return typed(action.name, kind, action.args, std::move(reply));
    return finish(reply, event(Kind::Error, fmt::format("unknown action {}", action.name)));
}

RequestId ActionRouter::typed(std::string_view id, std::uint8_t kind, std::string_view json, Reply reply) {
    const CompletionToken token = CompletionToken::random();
    const DispatchOutcome outcome = root_.dispatch_typed_operation(token, kind, id, json);
    switch (outcome.kind) {
    case DispatchOutcome::Kind::Handled: return finish(reply, event(Kind::Handled));
    case DispatchOutcome::Kind::NotHandled: return finish(reply, event(Kind::NotHandled));
    case DispatchOutcome::Kind::Error: return finish(reply, event(Kind::Error, outcome.error));
    case DispatchOutcome::Kind::Pending: break;
    }
    const RequestId request = next_request_++;
    if (reply) reply(RouterEvent{Kind::Pending, {}, {}, token});
    outstanding_.push_back({request, token, std::move(reply)});
    return request;
}

void ActionRouter::tick() {
    // A reply may submit further requests; only the ones outstanding now are polled.
    auto polling = std::move(outstanding_);
    outstanding_.clear();
    std::vector<Outstanding> still;
    for (auto& entry : polling) {
        auto record = root_.poll_remote_action(entry.token);
        if (!record) {
            still.push_back(std::move(entry));
            continue;
        }
        const RouterEvent progress = from_progress(*record);
        if (entry.reply) entry.reply(progress);
        if (!progress.is_final()) still.push_back(std::move(entry));
    }
    still.insert(still.end(), std::make_move_iterator(outstanding_.begin()),
                 std::make_move_iterator(outstanding_.end()));
    outstanding_ = std::move(still);
}

void ActionRouter::forget(RequestId request) {
    for (auto& entry : outstanding_)
        if (entry.request == request) entry.reply = nullptr;
}

}  // namespace vesk_ui::router
