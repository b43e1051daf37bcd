#include "git_service_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tarvel::testing {

namespace {

// A write to a service that has already exited must fail, not end the test program.
const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

GitServiceProcess::GitServiceProcess(const std::vector<std::string>& args) {
    (void)sigpipe_ignored;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>("git")};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
}

GitServiceProcess::~GitServiceProcess() {
    close_input();
    if (from_child_ >= 0) ::close(from_child_);
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
}

long GitServiceProcess::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t got = ::read(from_child_, buffer.data(), buffer.size());
        if (got >= 0 || errno != EINTR) return got;
    }
}

long GitServiceProcess::write(std::span<const char> bytes) {
    for (;;) {
        const ssize_t put = ::write(to_child_, bytes.data(), bytes.size());
        if (put >= 0 || errno != EINTR) return put;
    }
}

void GitServiceProcess::close_input() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
}

}  // namespace tarvel::testing
