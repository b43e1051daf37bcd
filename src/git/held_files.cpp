#include "git/held_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

namespace tarvel {

namespace {

// Fixed slots, so the handler touches neither the heap nor a lock: a path is written while its
// slot is free and published by `used`, which the handler reads.
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<bool> claimed{false};
    char path[PATH_MAX] = {};
};

std::array<Slot, 32> slots;

constexpr std::array<int, 5> taken_signals{SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE};

void on_signal(int number) {
    remove_held_files();
    // Ends the process by the same signal, so the caller sees what ended it.
    ::signal(number, SIG_DFL);
    ::raise(number);
}

}  // namespace

HeldFile::HeldFile(const std::filesystem::path& file) {
    const std::string& text = file.native();
    if (text.size() >= PATH_MAX) return;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        bool expected = false;
        if (!slots[i].claimed.compare_exchange_strong(expected, true)) continue;
        std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
        slots[i].used.store(true, std::memory_order_release);
        slot_ = static_cast<int>(i);
        return;
    }
}

HeldFile::HeldFile(HeldFile&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }

HeldFile::~HeldFile() {
    if (slot_ < 0) return;
    slots[slot_].used.store(false, std::memory_order_release);
    slots[slot_].claimed.store(false, std::memory_order_release);
}

void remove_held_files() noexcept {
    for (Slot& slot : slots)
        if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
}

void remove_held_files_on_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int number : taken_signals) sigaddset(&action.sa_mask, number);
    for (int number : taken_signals) {
        // One ignored from the start (SIGINT for a background job) stays ignored, as in git.
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &action, nullptr);
    }
}

}  // namespace tarvel
