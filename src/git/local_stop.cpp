#include "git/local_stop.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarvel {

namespace {

std::atomic<bool> stop_asked{false};

struct Writes {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

Writes& writes() {
    // Never destroyed: a background removal may end after the static destructors ran.
    static auto* instance = new Writes;
    return *instance;
}

struct Watch {
    std::atomic<bool (*)()> watcher{nullptr};
    std::thread::id thread;
    std::chrono::steady_clock::time_point last{};
};

Watch& watch() {
    static auto* instance = new Watch;
    return *instance;
}

void end_write() {
    std::lock_guard lock(writes().mutex);
    --writes().count;
    writes().ended.notify_all();
}

}  // namespace

void request_local_stop() { stop_asked.store(true); }

bool local_stop_requested() {
    if (stop_asked.load()) return true;
    Watch& w = watch();
    bool (*watcher)() = w.watcher.load();
    if (watcher == nullptr || std::this_thread::get_id() != w.thread) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - w.last < std::chrono::milliseconds(20)) return false;
    w.last = now;
    if (watcher()) request_local_stop();
    return stop_asked.load();
}

void watch_for_quit(bool (*watcher)()) {
    watch().thread = std::this_thread::get_id();
    watch().watcher.store(watcher);
}

std::optional<LocalWrite> LocalWrite::begin() {
    std::lock_guard lock(writes().mutex);
    if (stop_asked.load()) return std::nullopt;
    ++writes().count;
    return LocalWrite();
}

LocalWrite::LocalWrite(LocalWrite&& other) noexcept : held_(other.held_) { other.held_ = false; }

LocalWrite::~LocalWrite() {
    if (held_) end_write();
}

bool stop_local_writes(std::chrono::milliseconds limit) {
    std::unique_lock lock(writes().mutex);
    request_local_stop();
    return writes().ended.wait_for(lock, limit, [] { return writes().count == 0; });
}

void run_after_local_write(void (*work)(void*), void* argument) {
    {
        std::lock_guard lock(writes().mutex);
        ++writes().count;
    }
    try {
        std::thread([work, argument] {
            work(argument);
            end_write();
        }).detach();
    } catch (const std::system_error&) {
        work(argument);
        end_write();
    }
}

}  // namespace tarvel
