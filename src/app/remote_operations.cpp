/*
 * Runs a fetch, pull or push on a worker and moves its outcome into `AppState`.
 * `start_remote_operation` gives the worker the sending end of an outcome channel and keeps the
 * receiving end in `app.remote_job`. The per-frame `poll_remote_job` turns an arrived message, or
 * a closed channel, into a stored outcome. A job without a completion token is dropped at once. A
 * token job keeps its outcome until `poll_remote_action` claims it. A finished token job that is
 * replaced by a new start moves to `unclaimed_remote_results`, which that poll searches first.
 */
#include "app/remote_operations.hpp"

#include "app/command_runner.hpp"
#include "git/local_stop.hpp"
#include "transport/remote_task.hpp"

#include "message_bundles.hpp"

#include <vesk_i18n/i18n.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarvel {

namespace {

using vesk_i18n::I18nManager;

std::string text_of(std::string_view key) { return I18nManager::lookup(key); }

// A failed outcome becomes a "git.remote_failed" record with its error worded as a remote failure;
// a successful one becomes a completion record.
ProgressRecord result_record(const RemoteOutcome& outcome, const CompletionToken& token) {
    if (!outcome)
        return ProgressRecord::failure("git.remote_failed", failure_text(outcome.error(), FailureOrigin::Remote), token);
    return ProgressRecord::completion(token);
}

// A finished token job keeps its outcome for the SDK's poll while a new job runs.
void set_aside_finished_job(AppState& app) {
    if (app.remote_job && !app.remote_job->waiting())
        app.unclaimed_remote_results.push_back(std::move(*app.remote_job));
    // The slot is emptied whether or not the old job was kept.
    app.remote_job.reset();
}

}  // namespace

bool remote_operation_running(const AppState& app) { return app.remote_job && app.remote_job->waiting(); }

std::expected<void, ErrorChain> start_remote_operation(AppState& app, RemoteKind kind,
                                                       std::optional<std::string> remote,
                                                       std::optional<CompletionToken> token) {
    if (remote_operation_running(app)) return busy_refusal();
    const auto root = repository_root(app.workspace);
    if (!root) return std::unexpected(ErrorChain::message("remote operation requires a repository"));
    // The worker is spawned before the previous job is set aside and the status cleared, so a
    // failed spawn leaves both as they were.
    auto [sender, receiver] = outcome_channel();
    auto spawned = spawn_remote_worker(RemoteTask{std::move(sender), *root, std::move(remote), kind});
    if (!spawned) return std::unexpected(ErrorChain::message(std::move(spawned.error())));
    set_aside_finished_job(app);
    clear_status(app);
    app.remote_job = RemoteJob{std::move(receiver), std::nullopt, token, false};
    return {};
}

void poll_remote_job(AppState& app) {
    if (!remote_operation_running(app)) return;
    // Non-blocking: an empty channel returns at once and the job stays waiting.
    auto received = app.remote_job->receiver.try_receive();
    RemoteOutcome outcome;
    switch (received.status) {
    case OutcomeReceiver::Status::Empty: return;
    // The worker's sending end closed without a message, so this is reported as a failure.
    case OutcomeReceiver::Status::Closed:
        outcome = std::unexpected(ErrorChain::message(text_of(kGitRemoteWorkerStopped)));
        break;
    case OutcomeReceiver::Status::Message: outcome = std::move(received.outcome); break;
    }
    if (!outcome) show_failure(app, outcome.error(), FailureOrigin::Remote);
    else if (!app.status_outlives_remote_job) clear_status(app);
    // The flag covers only the one outcome that has just arrived and is reset after every outcome.
    app.status_outlives_remote_job = false;
    app.remote_job->outcome = std::move(outcome);
    // Without a token no poll will come for this outcome, so the job ends here; a token job stays,
    // holding its outcome.
    if (!app.remote_job->completion_token) app.remote_job.reset();
    refresh_snapshot(app);
}

std::optional<ProgressRecord> poll_remote_action(AppState& app, const CompletionToken& token) {
    auto& unclaimed = app.unclaimed_remote_results;
    // A result set aside by a later start is found by token equality and handed over once, then
    // erased.
    const auto earlier =
        std::ranges::find_if(unclaimed, [&](const RemoteJob& job) { return job.completion_token == token; });
    if (earlier != unclaimed.end()) {
        ProgressRecord record = result_record(*earlier->outcome, token);
        unclaimed.erase(earlier);
        return record;
    }
    if (!app.remote_job || app.remote_job->completion_token != token) return std::nullopt;
    // Polling here lets the SDK's poll pick up an outcome without waiting for the next frame.
    poll_remote_job(app);
    if (!app.remote_job) return std::nullopt;
    RemoteJob& job = *app.remote_job;
    // Taking the outcome leaves `nullopt` behind, so a later call cannot return it a second time.
    const std::optional<RemoteOutcome> outcome = std::exchange(job.outcome, std::nullopt);
    if (!outcome) {
        // Only the first poll without an outcome returns the running notice; later ones return
        // nothing until the end.
        if (job.notice_given) return std::nullopt;
        job.notice_given = true;
        return ProgressRecord::notice("git.remote", text_of(kGitRemoteRunning), token);
    }
    app.remote_job.reset();
    return result_record(*outcome, token);
}

// It first asks local stops and workers to end within `grace`; if they do, it returns and normal
// shut-down continues.
void finish_remote_work(int exit_status, std::chrono::milliseconds grace) {
    // A pull's switch stops at its next file and takes itself back, so its locks go with it.
    request_local_stop();
    if (stop_remote_workers(grace)) return;
    // Never ended in the middle of a local write: the branch's lock, the index lock and the
    // rollback folder are released first.
    (void)stop_local_writes(std::chrono::minutes(2));
    // `std::_Exit` does not flush C stdio buffers, so they are flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(exit_status);
}

}  // namespace tarvel
