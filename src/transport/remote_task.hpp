#pragma once
// One fetch, pull or push on its own detached "git-remote" thread, which reports through the
// one-message channel and never touches the application.

#include "transport/remote_job.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

struct RemoteTask {
    OutcomeSender sender;
    std::filesystem::path repo_path;
    std::optional<std::string> remote;  // absent: "origin", else the first remote
    RemoteKind kind = RemoteKind::Fetch;
};

// Runs the operation and sends its outcome, the failure with its whole error chain.
void remote_worker_thread_body(RemoteTask task);

// Starts the body on a detached thread named "git-remote"; the system's error text when the
// thread cannot be made (the task is then dropped, which closes its channel).
std::expected<void, std::string> spawn_remote_worker(RemoteTask task);

// Waits up to `limit` for every worker to end; false when one still runs.
bool wait_for_remote_workers(std::chrono::milliseconds limit);

// At shut-down: asks running workers to stop, ends the child processes they run, and waits up to
// `limit` for them to end. False when one still runs; the caller must then end the process
// without running global destructors.
bool stop_remote_workers(std::chrono::milliseconds limit);

}  // namespace tarvel
