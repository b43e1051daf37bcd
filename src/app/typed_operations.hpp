#pragma once
// "tarvel.operation" requests from the SDK: each one runs the controller operation a click would
// run, after the checks of its own, and answers with that operation's outcome.

#include "app/app_state.hpp"

#include <vesk_actions/operation.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

using vesk_actions::operation::CompletionToken;
using vesk_actions::operation::DispatchOutcome;
using vesk_actions::operation::OperationOutcome;

// The kind byte the SDK takes from the matched action spec.
inline constexpr std::uint8_t kind_repository = 1;
inline constexpr std::uint8_t kind_navigation = 2;

std::vector<std::string> typed_operation_ids();
// True unless `id` is exactly "tarvel.operation".
bool is_other_action(std::string_view id);

// The plain entry: one operation run to its end. Fetch, Pull and Push are refused here.
OperationOutcome execute_operation(AppState& app, std::uint8_t kind, std::string_view id, std::string_view json);
// The lifecycle-aware entry: Fetch, Pull and Push start the worker under `token` and are pending;
// everything else goes through execute_operation.
DispatchOutcome dispatch_operation_action(AppState& app, const CompletionToken& token, std::uint8_t kind,
                                          std::string_view id, std::string_view json);

}  // namespace tarvel
