#pragma once
// Runs a child process with given standard input under a time limit and an output limit, capturing
// its standard output. The child runs in its own process group, which is killed when a limit is hit,
// so nothing it started outlives the call.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace bounded_command {

inline constexpr std::size_t default_output_limit = 65'536;

enum class FailureKind {
    NotFound,  // the program could not be found
    SpawnFailed,  // it was found but could not be started
    TimedOut,  // the time limit ran out (the process group was killed)
    OutputLimit,  // it wrote more than the output limit (the process group was killed)
    Io,  // a pipe or wait call failed
};

struct Failure {
    FailureKind kind;
    std::string text;
};

struct Completion {
    bool success = false;  // exited normally with status 0
    int exit_status = -1;  // exit status, or -1 when ended by a signal
    std::string output;  // everything written to standard output (standard error is discarded)
};

// How the child is started, beyond its program and arguments.
struct Options {
    std::string working_directory;  // empty: the caller's
    std::optional<std::vector<std::string>> environment;  // "NAME=value" entries; absent: the caller's
    bool error_to_output = false;  // standard error joins standard output instead of being discarded
};

// `program` is looked up in PATH when it holds no '/'. `arguments` do not include the program name.
std::expected<Completion, Failure> run(std::string_view program, std::span<const std::string> arguments,
                                       std::string_view input, std::size_t output_limit,
                                       std::chrono::milliseconds time_limit);
std::expected<Completion, Failure> run(std::string_view program, std::span<const std::string> arguments,
                                       std::string_view input, std::size_t output_limit,
                                       std::chrono::milliseconds time_limit, const Options& options);

// A child whose standard input and output are streamed by the caller, for a protocol spoken with
// it. Its standard error is kept (the last `error_limit` bytes). Every wait for the child is bounded
// by `idle_limit`: a read or write that makes no progress for that long kills the process group and
// fails with TimedOut. Dropping the stream closes the child's input and lets it finish what it is
// doing (within the idle limit) before its group is killed.
struct StreamOptions {
    std::vector<std::string> unset_environment;  // variables the child does not inherit
    std::chrono::milliseconds idle_limit{std::chrono::minutes(5)};
    std::size_t error_limit = 16'384;
};

class Stream {
public:
    static std::expected<Stream, Failure> start(std::string_view program, std::span<const std::string> arguments,
                                                const StreamOptions& options);
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;
    ~Stream();

    // Blocks until some output is there; 0 at its end.
    std::expected<std::size_t, Failure> read(std::span<char> buffer);
    // Blocks until some of `bytes` is taken; returns how many.
    std::expected<std::size_t, Failure> write(std::span<const char> bytes);
    void close_input();
    // Closes the input, reads the rest of the output away and waits for the child to exit.
    std::expected<Completion, Failure> finish();
    // What the child wrote to its standard error so far (its tail), read without waiting.
    std::string error_output();

private:
    struct State;
    explicit Stream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// At shut-down: sends `signal` to the process group of every child running now, and refuses every
// child asked for afterwards (SpawnFailed). The calls waiting for a child then end as for one that
// was killed; SIGTERM lets a child clean up after itself (git removes its lock files and
// temporary objects), SIGKILL ends one that does not go.
void end_running_children(int signal);

}  // namespace bounded_command
