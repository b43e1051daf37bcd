#pragma once
// Lock and scratch files this process holds in a repository, removed when a signal ends the process,
// as git removes its locks: otherwise an interrupted write leaves `index.lock` behind and every
// later git command that writes the index refuses.

#include <filesystem>

namespace tarvel {

// Registers `file` for the time of its life: a signal taken by `remove_held_files_on_signals`
// unlinks it before the process ends. Holds at most 32 files at once; a file beyond those
// is not registered, and only the next operation removes what it left.
class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path& file);
    ~HeldFile();
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&&) = delete;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    int slot_ = -1;
};

// From now on SIGINT, SIGHUP, SIGTERM, SIGQUIT and SIGPIPE remove every held file and then end the
// process by that same signal, as git does; a signal ignored when the program started (SIGINT
// for a background job of a shell) stays ignored. For the headless modes, whose process has no
// event loop of its own to stop.
void remove_held_files_on_signals();

// Unlinks every held file now (for a caller that handles the signal itself, then ends). Safe in a
// signal handler.
void remove_held_files() noexcept;

}  // namespace tarvel
