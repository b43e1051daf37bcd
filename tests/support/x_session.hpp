#pragma once
// A private X server for real-window tests, child processes started and stopped by pid, shell
// commands with their output.

#include "support/poll.hpp"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarvel::testing {

// Starts `argv` with `env_extra` added to the environment; stdin and stdout go to /dev/null.
pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra);
// SIGTERM, then SIGKILL after `grace`; the exit status, 128 + signal, or -1 when it had to be killed.
int stop_process(pid_t pid, std::chrono::milliseconds grace = long_wait);
// True once the process has exited (reaped).
bool process_exited(pid_t pid, int* status = nullptr);

// `sh -c command`'s standard output without its trailing line breaks.
std::string shell_output(const std::string& command, int* status = nullptr);

// Xvfb on a free display (chosen by the server itself), DISPLAY set for this process.
class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // False when Xvfb is missing or did not come up in time.
    bool start(const std::string& screen = "2600x1700x24");
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace tarvel::testing
