/*
 * Runs an external program with a byte limit on its output and a time limit on the whole run. run
 * makes two close-on-exec pipes, and spawn starts the program in a new process group with them as
 * stdin and stdout. The parent's ends go to a Child, whose finish loop polls, writes the input,
 * reads the output and reaps the process until the output has ended and the child has exited. A
 * timeout, a poll failure or too much output kills the whole group and returns a Failure;
 * otherwise the exit status and collected output are returned.
 */
#include "bounded_command/bounded_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bounded_command {
namespace {

using Clock = std::chrono::steady_clock;

// Move-only owner of a descriptor, where -1 means none; every path that drops it closes the
// descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Closes whatever it held before taking over the other descriptor.
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Gives text such as "pipe: " followed by the strerror text of the number.
Failure failure(FailureKind kind, std::string_view what, int number) {
    return {kind, fmt::format("{}: {}", what, std::strerror(number))};
}

struct Pipe {
    Fd read_end;
    Fd write_end;
};

std::expected<Pipe, Failure> make_pipe() {
    int fds[2];
    // Close-on-exec keeps the other pipe ends out of the child; without it the child would hold
    // the write end of its own stdin and never see end of input. dup2 in spawn clears the flag on
    // the copies at 0 and 1.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(failure(FailureKind::Io, "pipe", errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Both parent ends are made non-blocking so feed and drain return on EAGAIN and do not stall the
// poll loop.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes to a child that stopped reading raise SIGPIPE in the writing thread; blocking it here turns
// that into EPIPE, and a SIGPIPE left pending by our own writes is taken away before unblocking.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            timespec zero{};
            // A zero timeout takes the pending SIGPIPE if there is one and never waits.
            sigtimedwait(&pipe_only_, nullptr, &zero);
        }
        // The caller's mask is restored only after our SIGPIPE is consumed, so unblocking delivers
        // nothing.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t pipe_only_{};
    sigset_t previous_{};
    bool was_pending_ = false;
};

std::expected<pid_t, Failure> spawn(std::string_view program, std::span<const std::string> arguments, int stdin_fd,
                                    int stdout_fd, const Options& options) {
    std::string program_text(program);
    std::vector<char*> argv;
    // argv[0] is the program as given, then the arguments; they are copied because posix_spawn
    // takes non-const char pointers.
    argv.push_back(program_text.data());
    std::vector<std::string> copies(arguments.begin(), arguments.end());
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    // stderr goes either into the output pipe or to /dev/null and is never the parent's own
    // stderr.
    if (options.error_to_output) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!options.working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    std::vector<std::string> environment_copy;
    std::vector<char*> environment;
    // The given environment is copied into writable strings; without one the child gets this
    // process's environ.
    if (options.environment) {
        environment_copy = *options.environment;
        for (auto& entry : environment_copy) environment.push_back(entry.data());
        environment.push_back(nullptr);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the child lead a new group whose id is its pid, so kill(-pid) reaches
    // it and anything it starts; every signal goes back to its default and the mask is emptied, so
    // ignored or blocked signals here do not carry over.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    pid_t pid = -1;
    int result = ::posix_spawnp(&pid, program_text.c_str(), &actions, &attributes, argv.data(),
                                 options.environment ? environment.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number rather than setting errno; ENOENT means the program
    // was not found on the search path.
    if (result == ENOENT) return std::unexpected(failure(FailureKind::NotFound, program_text, result));
    if (result != 0) return std::unexpected(failure(FailureKind::SpawnFailed, program_text, result));
    return pid;
}

// One running child: feeds its input, collects its output and reaps it, all under one deadline.
class Child {
public:
    Child(pid_t pid, Fd input, Fd output, Clock::time_point deadline)
        : pid_(pid),
          input_(std::move(input)),
          output_(std::move(output)),
          deadline_(deadline),
          pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
        set_nonblocking(input_.get());
        set_nonblocking(output_.get());
    }
    ~Child() {
        // If finish did not run to completion, the group is killed and the child reaped, so no
        // zombie is left.
        if (!reaped_) kill_group();
    }

    std::expected<Completion, Failure> finish(std::string_view input, std::size_t output_limit);

private:
    void kill_group() {
        ::kill(-pid_, SIGKILL);
        if (reaped_) return;
        int status = 0;
        // Blocking wait for the killed child, retried on EINTR; its status is thrown away.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
    }
    void try_reap() {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, so this never blocks the loop.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            status_ = status;
        }
    }
    void feed(std::string_view input);
    bool drain(std::size_t output_limit);  // false when the output limit was passed

    pid_t pid_;
    Fd input_;
    Fd output_;
    Clock::time_point deadline_;
    Fd pidfd_;
    std::size_t written_ = 0;
    std::string collected_;
    bool reaped_ = false;
    int status_ = 0;
};

void Child::feed(std::string_view input) {
    while (written_ < input.size()) {
        // written_ lasts across calls, so a partial write resumes where it stopped on the next
        // round.
        ssize_t n = ::write(input_.get(), input.data() + written_, input.size() - written_);
        if (n > 0) {
            written_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        break;  // EPIPE and the like: the child does not want the rest
    }
    // Reached when all input is written or the pipe broke; closing gives the child end of file on
    // stdin.
    input_.reset();
}

bool Child::drain(std::size_t output_limit) {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
        if (n > 0) {
            collected_.append(buffer, static_cast<std::size_t>(n));
            // Tested after appending, so a limit of N allows exactly N bytes and anything past it
            // fails.
            if (collected_.size() > output_limit) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        output_.reset();  // end of output, or a read error that ends it all the same
        return true;
    }
}

std::expected<Completion, Failure> Child::finish(std::string_view input, std::size_t output_limit) {
    SigpipeBlocked sigpipe_blocked;
    // With no input, stdin is closed at once so a child that reads it sees end of file.
    if (input.empty()) input_.reset();
    // Loops until both the output has ended and the child is reaped; a child that exits first
    // still has its output drained.
    while (output_.open() || !reaped_) {
        // Rounding up makes 0.4 ms left count as 1 ms, so the run is not declared timed out before
        // the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            kill_group();
            return std::unexpected(Failure{FailureKind::TimedOut, "command timed out"});
        }
        std::vector<pollfd> polled;
        if (input_.open()) polled.push_back({input_.get(), POLLOUT, 0});
        if (output_.open()) polled.push_back({output_.get(), POLLIN, 0});
        // A pidfd becomes readable when the child exits, which wakes poll without a busy wait.
        if (!reaped_ && pidfd_.open()) polled.push_back({pidfd_.get(), POLLIN, 0});
        // Without a pidfd, a child whose output has ended is polled for its exit every few milliseconds.
        int wait_ms = static_cast<int>(std::min<long long>(left.count(), pidfd_.open() ? 60'000 : 5));
        // EINTR only ends the wait early; the loop carries on as after any wake-up.
        if (::poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR) {
            kill_group();
            return std::unexpected(failure(FailureKind::Io, "poll", errno));
        }
        // Every step is tried after each wake-up whichever descriptor fired; the non-blocking
        // calls just return when nothing is ready.
        if (input_.open()) feed(input);
        if (output_.open() && !drain(output_limit)) {
            kill_group();
            return std::unexpected(Failure{FailureKind::OutputLimit, "command output exceeds its limit"});
        }
        if (!reaped_) try_reap();
    }
    Completion completion;
    // A child ended by a signal gives an exit status of -1 and no success.
    completion.exit_status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    completion.success = WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    completion.output = std::move(collected_);
    return completion;
}

}  // namespace

std::expected<Completion, Failure> run(std::string_view program, std::span<const std::string> arguments,
                                       std::string_view input, std::size_t output_limit,
                                       std::chrono::milliseconds time_limit) {
    return run(program, arguments, input, output_limit, time_limit, Options{});
}

std::expected<Completion, Failure> run(std::string_view program, std::span<const std::string> arguments,
                                       std::string_view input, std::size_t output_limit,
                                       std::chrono::milliseconds time_limit, const Options& options) {
    // The deadline is fixed before the pipes and the spawn, so setup time counts against the
    // limit.
    auto deadline = Clock::now() + time_limit;
    auto stdin_pipe = make_pipe();
    if (!stdin_pipe) return std::unexpected(stdin_pipe.error());
    auto stdout_pipe = make_pipe();
    if (!stdout_pipe) return std::unexpected(stdout_pipe.error());
    auto pid = spawn(program, arguments, stdin_pipe->read_end.get(), stdout_pipe->write_end.get(), options);
    if (!pid) return std::unexpected(pid.error());
    // The parent drops the child's ends, so end of file on the output arrives once the child side
    // closes its copies.
    stdin_pipe->read_end.reset();
    stdout_pipe->write_end.reset();
    // From here the Child owns the remaining ends; its destructor kills the group if finish
    // returns early.
    Child child(*pid, std::move(stdin_pipe->write_end), std::move(stdout_pipe->read_end), deadline);
    return child.finish(input, output_limit);
}

}  // namespace bounded_command
