/*
 * Runs one encoded action against a state document for a host and chooses which action context to
 * pass. It remembers the document heads from before the first action not yet taken, so a caller
 * can record everything since then as one unit. Failures at every stage are logged with the action
 * name and returned unchanged.
 */
#include <vesk_actions/action_host.hpp>

#include <vesk_actions/executor.hpp>

#include <spdlog/spdlog.h>

namespace vesk_actions::action_host {

using vesk_actions::ActionError;

std::expected<void, ActionError> ActionHost::dispatch_encoded(
    app_state::StateDocument& document, std::string_view name,
    std::expected<vesk_actions::EncodedAction, ActionError> encoded,
    std::optional<vesk_actions::ActionContext> context) {
    auto fail = [&](ActionError error) -> std::expected<void, ActionError> {
        spdlog::warn("action dispatch failed error=\"{}\" action=\"{}\"", error.display(), name);
        return std::unexpected(std::move(error));
    };
    // An encoding failure is logged and returned before the document is touched.
    if (!encoded) return fail(encoded.error());
    auto prior = vesk_actions::bound_dispatch::typed_action_before(document, *encoded);
    // The heads are read before dispatch, because a successful run commits and moves them.
    auto before = prior ? prior->heads : document.heads();
    const auto actor = document.actor_bytes();

    std::optional<vesk_actions::ActionContext> chosen;
    // The caller's context alone, the host's alone, or the caller's with empty fields filled from
    // the host's; with neither, dispatch runs without one.
    if (context && !own_) chosen = std::move(context);
    else if (!context && own_) chosen = own_;
    else if (context && own_) chosen = context->enriched_by(*own_);

    const vesk_actions::LocalTransport transport(document.action_registry());
    auto done = chosen ? vesk_actions::executor::dispatch_by_with_context(document, *encoded, transport, actor, *chosen)
                       : vesk_actions::executor::dispatch_by(document, *encoded, transport, actor);
    if (!done) return fail(done.error());
    if (prior) vesk_actions::bound_dispatch::report_typed_action(document, *prior, document.heads());
    // Only the first action since the last take_pending sets this, so later actions widen the same
    // span.
    if (!pending_) pending_ = std::move(before);
    last_ = std::move(*encoded);
    return {};
}

std::optional<PendingRecord> ActionHost::take_pending() {
    if (!pending_) return std::nullopt;
    PendingRecord record{std::move(*pending_)};
    // Clearing the record lets the next dispatch open a new span.
    pending_.reset();
    return record;
}

}  // namespace vesk_actions::action_host
