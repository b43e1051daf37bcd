#pragma once
// A fetch, pull or push as the application sees it: started on the "git-remote" worker, noticed
// by the per-frame poll, and handed to the SDK through the completion token of a typed action.

#include "app/app_state.hpp"

#include <vesk_actions/operation.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace tarvel {

using vesk_actions::operation::CompletionToken;
using vesk_actions::operation::ProgressRecord;

// Starts the worker; otherwise the refusal or failure for the caller to show.
std::expected<void, ErrorChain> start_remote_operation(AppState& app, RemoteKind kind,
                                                       std::optional<std::string> remote,
                                                       std::optional<CompletionToken> token);

// Once per frame, first: takes the worker's message when it has arrived, shows it and reloads.
void poll_remote_job(AppState& app);

// The SDK's poll for a typed remote operation: the running notice once, then its end.
std::optional<ProgressRecord> poll_remote_action(AppState& app, const CompletionToken& token);

// True while a job waits for its outcome: the program is busy, shows the running text and wants
// frames. A token job whose outcome has arrived only waits for its poll and counts as finished.
bool remote_operation_running(const AppState& app);

// At shut-down, once the window is gone and before main returns: a running worker is asked to
// stop and given `grace` to end. If it still runs, the process ends here with `exit_status`,
// without running global destructors (libgit2's, the runtime's) under it.
void finish_remote_work(int exit_status, std::chrono::milliseconds grace);

}  // namespace tarvel
