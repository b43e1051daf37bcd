#include "support/x_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarvel::testing {

using namespace std::chrono_literals;

pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const auto& kv : env_extra) putenv(const_cast<char*>(kv.c_str()));
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

bool process_exited(pid_t pid, int* status) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) != pid) return false;
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
}

int stop_process(pid_t pid, std::chrono::milliseconds grace) {
    kill(pid, SIGTERM);
    int status = -1;
    if (poll_until([&] { return process_exited(pid, &status); }, grace)) return status;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::string shell_output(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

XServer::~XServer() {
    if (pid_ > 0) stop_process(pid_, 5s);
}

bool XServer::start(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Xvfb writes the display number it picked to the descriptor given with -displayfd (inherited).
    pid_ = spawn_process(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {});
    close(fds[1]);
    std::string number;
    char c = 0;
    poll_until([&] {
        pollfd ready{fds[0], POLLIN, 0};
        while (c != '\n' && poll(&ready, 1, 0) > 0) {
            if (read(fds[0], &c, 1) != 1) return true;
            if (c != '\n') number += c;
        }
        return c == '\n';
    });
    close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

}  // namespace tarvel::testing
