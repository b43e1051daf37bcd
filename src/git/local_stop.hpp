#pragma once
// The quit path's request that local writes stop: a switch asks at every file, takes back what it
// did and releases its locks, and the quit waits for that instead of ending the process while a
// branch's lock, the index lock or a rollback folder is held.

#include <chrono>
#include <optional>

namespace tarvel {

// From now on every local write stops at its next file, and none begins. Safe in a signal handler.
void request_local_stop();

// True once the stop is asked. On the thread that set a watcher, the watcher is asked first (at
// most every 20 ms), so a quit the window system has queued is seen during a long switch.
bool local_stop_requested();

// The window's look at its queued events for a quit (a close, SIGTERM). Runs on the thread that sets it.
void watch_for_quit(bool (*watcher)());

// A local write with the locks it takes; while one lives, `stop_local_writes` waits for it.
class LocalWrite {
public:
    // Absent once the stop has been asked: the operation must not begin.
    static std::optional<LocalWrite> begin();
    LocalWrite(LocalWrite&& other) noexcept;
    LocalWrite& operator=(LocalWrite&&) = delete;
    LocalWrite(const LocalWrite&) = delete;
    ~LocalWrite();

private:
    LocalWrite() = default;
    bool held_ = true;
};

// Asks the stop and waits, up to `limit`, until no local write is left; false when one still runs.
bool stop_local_writes(std::chrono::milliseconds limit);

// Work left for after a local write, such as removing its rollback folder: run on its own thread
// so that the operation returns first; `stop_local_writes` waits for it too.
void run_after_local_write(void (*work)(void*), void* argument);

}  // namespace tarvel
