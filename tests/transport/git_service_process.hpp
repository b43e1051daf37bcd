#pragma once
// A git service program (upload-pack, receive-pack) run as a child with pipes, standing in for the
// far end of a network stream.

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tarvel::testing {

class GitServiceProcess {
public:
    // Runs `git <args...>`; stderr goes to /dev/null.
    explicit GitServiceProcess(const std::vector<std::string>& args);
    ~GitServiceProcess();
    GitServiceProcess(const GitServiceProcess&) = delete;
    GitServiceProcess& operator=(const GitServiceProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Blocking; -1 on error, 0 at the end.
    long read(std::span<char> buffer);
    // Blocking; the count written or -1.
    long write(std::span<const char> bytes);
    void close_input();

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

}  // namespace tarvel::testing
