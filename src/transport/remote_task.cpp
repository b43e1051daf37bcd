#include "transport/remote_task.hpp"

#include "transport/remote_callbacks.hpp"
#include "transport/remote_ops.hpp"

#include <bounded_command/bounded_command.hpp>

#include <pthread.h>

#include <csignal>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarvel {

namespace {

// Workers alive; a worker leaves only after its message is sent.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

Running& running() {
    // Never destroyed: a worker may still end after the program's static destructors ran.
    static auto* instance = new Running;
    return *instance;
}

std::expected<void, ErrorChain> run_kind(const RemoteTask& task) {
    switch (task.kind) {
    case RemoteKind::Fetch: {
        auto fetched = fetch_remote(task.repo_path, task.remote);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        return {};
    }
    case RemoteKind::Pull: return pull_fast_forward(task.repo_path, task.remote);
    case RemoteKind::Push: break;
    }
    return push_current_branch(task.repo_path, task.remote);
}

}  // namespace

void remote_worker_thread_body(RemoteTask task) {
    std::move(task.sender).send(run_kind(task));  // a dropped job discards it
}

std::expected<void, std::string> spawn_remote_worker(RemoteTask task) {
    {
        std::lock_guard lock(running().mutex);
        ++running().count;
    }
    try {
        std::thread worker([task = std::move(task)]() mutable {
            pthread_setname_np(pthread_self(), "git-remote");
            // Whatever escapes the libraries must not end the program: the channel then closes
            // without a message, which the window reports as a stopped worker.
            try {
                remote_worker_thread_body(std::move(task));
            } catch (...) {}
            std::lock_guard lock(running().mutex);
            --running().count;
            running().ended.notify_all();
        });
        worker.detach();
    } catch (const std::system_error& failure) {
        std::lock_guard lock(running().mutex);
        --running().count;
        return std::unexpected(failure.code().message());
    }
    return {};
}

bool wait_for_remote_workers(std::chrono::milliseconds limit) {
    std::unique_lock lock(running().mutex);
    return running().ended.wait_for(lock, limit, [] { return running().count == 0; });
}

bool stop_remote_workers(std::chrono::milliseconds limit) {
    request_remote_stop();
    // The operation's children (a local remote's git-receive-pack, a hook, a credential helper) end
    // now, as git's do when it is interrupted: left running, a push would land after the program
    // is gone, with the remote-tracking branch behind. SIGTERM lets git remove its lock files and
    // the objects it received; SIGKILL is for a child that ignores it.
    bounded_command::end_running_children(SIGTERM);
    if (wait_for_remote_workers(limit)) return true;
    bounded_command::end_running_children(SIGKILL);
    return wait_for_remote_workers(std::chrono::milliseconds(500));
}

}  // namespace tarvel
