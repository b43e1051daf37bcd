#include "bounded_command/bounded_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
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

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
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

// The process groups of the children now running, so that shut-down can end them. A child leaves
// the set under the lock before it is reaped, so a signal never reaches a pid given to another
// process since.
struct RunningChildren {
    std::mutex mutex;
    std::set<pid_t> groups;
    bool ending = false;  // once set, no new child starts
};

RunningChildren& running_children() {
    static auto* instance = new RunningChildren;  // never destroyed: children may end after exit starts
    return *instance;
}

void forget_child(pid_t pid) {
    std::lock_guard lock(running_children().mutex);
    running_children().groups.erase(pid);
}

// waitpid without blocking, in step with the registry; true when the child was reaped.
bool reap_if_exited(pid_t pid, int& status) {
    std::lock_guard lock(running_children().mutex);
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    running_children().groups.erase(pid);
    return true;
}

Failure failure(FailureKind kind, std::string_view what, int number) {
    return {kind, fmt::format("{}: {}", what, std::strerror(number))};
}

struct Pipe {
    Fd read_end;
    Fd write_end;
};

std::expected<Pipe, Failure> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(failure(FailureKind::Io, "pipe", errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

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
            sigtimedwait(&pipe_only_, nullptr, &zero);
        }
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
                                    int stdout_fd, const Options& options, int stderr_fd = -1) {
    std::string program_text(program);
    std::vector<char*> argv;
    argv.push_back(program_text.data());
    std::vector<std::string> copies(arguments.begin(), arguments.end());
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
    else if (options.error_to_output) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!options.working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    std::vector<std::string> environment_copy;
    std::vector<char*> environment;
    if (options.environment) {
        environment_copy = *options.environment;
        for (auto& entry : environment_copy) environment.push_back(entry.data());
        environment.push_back(nullptr);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    pid_t pid = -1;
    int result = 0;
    {
        std::lock_guard lock(running_children().mutex);
        if (running_children().ending) {
            result = ECANCELED;
        } else {
            result = ::posix_spawnp(&pid, program_text.c_str(), &actions, &attributes, argv.data(),
                                    options.environment ? environment.data() : environ);
            if (result == 0) running_children().groups.insert(pid);
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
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
        if (!reaped_) kill_group();
    }

    std::expected<Completion, Failure> finish(std::string_view input, std::size_t output_limit);

private:
    void kill_group() {
        if (!reaped_) forget_child(pid_);
        ::kill(-pid_, SIGKILL);
        if (reaped_) return;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
    }
    void try_reap() {
        int status = 0;
        if (reap_if_exited(pid_, status)) {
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
        ssize_t n = ::write(input_.get(), input.data() + written_, input.size() - written_);
        if (n > 0) {
            written_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        break;  // EPIPE and the like: the child does not want the rest
    }
    input_.reset();
}

bool Child::drain(std::size_t output_limit) {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
        if (n > 0) {
            collected_.append(buffer, static_cast<std::size_t>(n));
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
    if (input.empty()) input_.reset();
    while (output_.open() || !reaped_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            kill_group();
            return std::unexpected(Failure{FailureKind::TimedOut, "command timed out"});
        }
        std::vector<pollfd> polled;
        if (input_.open()) polled.push_back({input_.get(), POLLOUT, 0});
        if (output_.open()) polled.push_back({output_.get(), POLLIN, 0});
        if (!reaped_ && pidfd_.open()) polled.push_back({pidfd_.get(), POLLIN, 0});
        // Without a pidfd, a child whose output has ended is polled for its exit every few milliseconds.
        int wait_ms = static_cast<int>(std::min<long long>(left.count(), pidfd_.open() ? 60'000 : 5));
        if (::poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR) {
            kill_group();
            return std::unexpected(failure(FailureKind::Io, "poll", errno));
        }
        if (input_.open()) feed(input);
        if (output_.open() && !drain(output_limit)) {
            kill_group();
            return std::unexpected(Failure{FailureKind::OutputLimit, "command output exceeds its limit"});
        }
        if (!reaped_) try_reap();
    }
    Completion completion;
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
    auto deadline = Clock::now() + time_limit;
    auto stdin_pipe = make_pipe();
    if (!stdin_pipe) return std::unexpected(stdin_pipe.error());
    auto stdout_pipe = make_pipe();
    if (!stdout_pipe) return std::unexpected(stdout_pipe.error());
    auto pid = spawn(program, arguments, stdin_pipe->read_end.get(), stdout_pipe->write_end.get(), options);
    if (!pid) return std::unexpected(pid.error());
    stdin_pipe->read_end.reset();
    stdout_pipe->write_end.reset();
    Child child(*pid, std::move(stdin_pipe->write_end), std::move(stdout_pipe->read_end), deadline);
    return child.finish(input, output_limit);
}

struct Stream::State {
    pid_t pid = -1;
    Fd input;
    Fd output;
    Fd errors;
    Fd pidfd;
    std::chrono::milliseconds idle_limit{};
    std::size_t error_limit = 0;
    std::string error_tail;
    bool reaped = false;
    int status = 0;

    ~State() {
        if (pid <= 0) return;
        input.reset();
        if (!reaped) (void)wait_for_exit();
        if (!reaped) kill_group();
    }

    void kill_group() {
        if (!reaped) forget_child(pid);
        ::kill(-pid, SIGKILL);
        if (reaped) return;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        reaped = true;
    }

    void try_reap() {
        if (reaped) return;
        if (reap_if_exited(pid, status)) reaped = true;
    }

    void drain_errors() {
        char buffer[4096];
        while (errors.open()) {
            ssize_t n = ::read(errors.get(), buffer, sizeof buffer);
            if (n > 0) {
                error_tail.append(buffer, static_cast<std::size_t>(n));
                if (error_tail.size() > error_limit) error_tail.erase(0, error_tail.size() - error_limit);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            errors.reset();
        }
    }

    // Waits until `fd` is ready for `events`, keeping standard error drained meanwhile; false when
    // the idle limit ran out first (the group is then killed).
    std::expected<void, Failure> wait_for(int fd, short events) {
        const auto deadline = Clock::now() + idle_limit;
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                kill_group();
                return std::unexpected(Failure{FailureKind::TimedOut, "command timed out"});
            }
            pollfd polled[2] = {{fd, events, 0}, {errors.get(), POLLIN, 0}};
            const nfds_t count = errors.open() ? 2 : 1;
            const int ready = ::poll(polled, count, static_cast<int>(std::min<long long>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR) return std::unexpected(failure(FailureKind::Io, "poll", errno));
            if (count == 2 && polled[1].revents != 0) drain_errors();
            if (polled[0].revents != 0) return {};
        }
    }

    // Reads the output away until it ends and reaps the child, all within the idle limit.
    std::expected<void, Failure> wait_for_exit() {
        char buffer[16384];
        while (output.open()) {
            if (auto ready = wait_for(output.get(), POLLIN); !ready) return ready;
            ssize_t n = ::read(output.get(), buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) output.reset();
        }
        while (errors.open()) {
            if (auto ready = wait_for(errors.get(), POLLIN); !ready) return ready;
            drain_errors();
        }
        const auto deadline = Clock::now() + idle_limit;
        while (!reaped) {
            try_reap();
            if (reaped) break;
            if (Clock::now() >= deadline) {
                kill_group();
                return std::unexpected(Failure{FailureKind::TimedOut, "command timed out"});
            }
            if (pidfd.open()) {
                pollfd polled{pidfd.get(), POLLIN, 0};
                ::poll(&polled, 1, 1000);
            } else {
                ::usleep(5000);
            }
        }
        return {};
    }
};

Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

std::expected<Stream, Failure> Stream::start(std::string_view program, std::span<const std::string> arguments,
                                             const StreamOptions& options) {
    Options spawn_options;
    spawn_options.environment.emplace();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (std::find(options.unset_environment.begin(), options.unset_environment.end(), name) ==
            options.unset_environment.end())
            spawn_options.environment->emplace_back(text);
    }

    auto stdin_pipe = make_pipe();
    if (!stdin_pipe) return std::unexpected(stdin_pipe.error());
    auto stdout_pipe = make_pipe();
    if (!stdout_pipe) return std::unexpected(stdout_pipe.error());
    auto stderr_pipe = make_pipe();
    if (!stderr_pipe) return std::unexpected(stderr_pipe.error());
    auto pid = spawn(program, arguments, stdin_pipe->read_end.get(), stdout_pipe->write_end.get(), spawn_options,
                     stderr_pipe->write_end.get());
    if (!pid) return std::unexpected(pid.error());
    auto state = std::make_unique<State>();
    state->pid = *pid;
    state->input = std::move(stdin_pipe->write_end);
    state->output = std::move(stdout_pipe->read_end);
    state->errors = std::move(stderr_pipe->read_end);
    state->pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    state->idle_limit = options.idle_limit;
    state->error_limit = options.error_limit;
    set_nonblocking(state->input.get());
    set_nonblocking(state->output.get());
    set_nonblocking(state->errors.get());
    return Stream(std::move(state));
}

std::expected<std::size_t, Failure> Stream::read(std::span<char> buffer) {
    State& state = *state_;
    if (!state.output.open() || buffer.empty()) return 0;
    for (;;) {
        ssize_t n = ::read(state.output.get(), buffer.data(), buffer.size());
        if (n >= 0) {
            if (n == 0) state.output.reset();
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(failure(FailureKind::Io, "read", errno));
        if (auto ready = state.wait_for(state.output.get(), POLLIN); !ready) return std::unexpected(ready.error());
    }
}

std::expected<std::size_t, Failure> Stream::write(std::span<const char> bytes) {
    State& state = *state_;
    if (!state.input.open()) return std::unexpected(Failure{FailureKind::Io, "write: input closed"});
    if (bytes.empty()) return 0;
    SigpipeBlocked sigpipe_blocked;
    for (;;) {
        ssize_t n = ::write(state.input.get(), bytes.data(), bytes.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return std::unexpected(failure(FailureKind::Io, "write", errno));
        if (auto ready = state.wait_for(state.input.get(), POLLOUT); !ready) return std::unexpected(ready.error());
    }
}

void Stream::close_input() { state_->input.reset(); }

std::expected<Completion, Failure> Stream::finish() {
    State& state = *state_;
    state.input.reset();
    if (auto exited = state.wait_for_exit(); !exited) return std::unexpected(exited.error());
    Completion completion;
    completion.exit_status = WIFEXITED(state.status) ? WEXITSTATUS(state.status) : -1;
    completion.success = WIFEXITED(state.status) && WEXITSTATUS(state.status) == 0;
    return completion;
}

void end_running_children(int signal) {
    std::lock_guard lock(running_children().mutex);
    running_children().ending = true;
    for (pid_t group : running_children().groups) ::kill(-group, signal);
}

std::string Stream::error_output() {
    state_->drain_errors();
    return state_->error_tail;
}

}  // namespace bounded_command
