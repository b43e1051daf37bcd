/*
 * Tests bounded_command, which runs a program with given input, an output cap and a time limit,
 * and its Stream variant for talking to a child through pipes. A run that completes reports
 * success, exit status and standard output. A run that never completes returns a FailureKind
 * instead. Most cases go through sh -c so that one script sets up each situation: exit codes, a
 * missing program, the exact and exceeded output limit, killing the whole process group on
 * timeout, idle limits on streams, and the folder and environment options.
 */
#include "bounded_command/bounded_command.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using bounded_command::FailureKind;

// Runs the script under sh -c with a 10 second default limit and the default output cap.
auto sh(const std::string& script, std::string_view input = {}, std::chrono::milliseconds limit = 10s,
        std::size_t output_limit = bounded_command::default_output_limit) {
    std::vector<std::string> arguments{"-c", script};
    return bounded_command::run("sh", arguments, input, output_limit, limit);
}

TEST(BoundedCommand, CompletionsCarryTheExitStatusAndStandardOutput) {
    struct Case {
        std::string script;
        std::string input;
        bool success;
        int status;
        std::string output;
    };
    // A nonzero exit still returns the output, with success false. Standard error is left out of
    // the output. A megabyte of input to a child that never reads it must not block or fail the
    // run. A shell killed by a signal completes with status -1.
    for (const auto& c : std::vector<Case>{
             {"echo username=alice; echo password=s3cret", "", true, 0, "username=alice\npassword=s3cret\n"},
             {"cat", "protocol=http\nhost=h\n\n", true, 0, "protocol=http\nhost=h\n\n"},
             {"echo partial; exit 3", "", false, 3, "partial\n"},
             {"echo to-stderr >&2", "", true, 0, ""},
             {"true", std::string(1 << 20, 'x'), true, 0, ""},  // input the child never reads
             {"kill -9 $$", "", false, -1, ""},
         }) {
        auto result = sh(c.script, c.input);
        ASSERT_TRUE(result.has_value()) << c.script << ": " << result.error().text;
        EXPECT_EQ(result->success, c.success) << c.script;
        EXPECT_EQ(result->exit_status, c.status) << c.script;
        EXPECT_EQ(result->output, c.output) << c.script;
    }
}

TEST(BoundedCommand, FailureKindsTellWhyNothingCompleted) {
    std::vector<std::string> none;
    // A bare name not found on the search path and an absolute path that does not exist both give
    // NotFound. A directory exists but cannot be run, so it gives SpawnFailed instead.
    auto missing = bounded_command::run("tarvel-no-such-program", none, "", 100, 5s);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, FailureKind::NotFound);

    auto missing_path = bounded_command::run("/nonexistent/helper", none, "", 100, 5s);
    ASSERT_FALSE(missing_path.has_value());
    EXPECT_EQ(missing_path.error().kind, FailureKind::NotFound);

    auto directory = bounded_command::run("/tmp", none, "", 100, 5s);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().kind, FailureKind::SpawnFailed);
}

TEST(BoundedCommand, OutputUpToTheLimitIsKeptAndBeyondItFails) {
    // The default cap admits exactly 65536 bytes; one byte more fails with OutputLimit and returns
    // no partial output.
    auto exact = sh("head -c 65536 /dev/zero");
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->output.size(), 65'536u);

    auto over = sh("head -c 65537 /dev/zero");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, FailureKind::OutputLimit);
}

TEST(BoundedCommand, TimeLimitKillsTheWholeProcessGroup) {
    // The file name includes this process's pid so that concurrent test runs use different files.
    auto pid_file = std::filesystem::temp_directory_path() / ("bounded-command-" + std::to_string(::getpid()));
    auto start = std::chrono::steady_clock::now();
    // The background sleep keeps standard output open after the shell itself is done.
    // The limit leaves the shell time to write the pid file even on a loaded machine.
    auto result = sh("sleep 30 & echo $! > '" + pid_file.string() + "'; echo started", "", 1500ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, FailureKind::TimedOut);
    // Well under the 30 second sleep, so the run did not wait for the background child that still
    // held standard output.
    EXPECT_LT(took, 10s);

    pid_t sleeper = 0;
    std::ifstream(pid_file) >> sleeper;
    std::filesystem::remove(pid_file);
    // A positive pid shows that the shell wrote the file before it was killed.
    ASSERT_GT(sleeper, 0);
    // Killed with its group; it may linger briefly as a zombie of init, so allow a moment.
    bool gone = false;
    // Up to 200 checks 10 ms apart. The sleeper counts as gone once kill with signal 0 fails or
    // its /proc stat shows the zombie state.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = ::kill(sleeper, 0) != 0;
        std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        // The state letter follows the parenthesised command name in the stat line.
        if (fields.find(") Z") != std::string::npos) gone = true;
        if (!gone) usleep(10'000);
    }
    EXPECT_TRUE(gone);
}

TEST(BoundedCommand, ASilentChildTimesOutNearItsLimit) {
    auto start = std::chrono::steady_clock::now();
    // exec replaces the shell with sleep, so the run must time out near its 200 ms limit and well
    // under 5 s.
    auto result = sh("exec sleep 30", "", 200ms);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, FailureKind::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A protocol spoken with a child: what it writes back arrives as it comes, its standard error is
// kept, the variables it must not see are gone, and a child that stops answering is cut off.
TEST(BoundedCommand, StreamsTalkToTheChildWithinTheIdleLimit) {
    // Set in this process so that the child would inherit it; unset_environment must remove it,
    // which makes the script print "unset".
    setenv("BOUNDED_STREAM_SECRET", "x", 1);
    bounded_command::StreamOptions options;
    options.unset_environment = {"BOUNDED_STREAM_SECRET"};
    options.idle_limit = 2s;
    const std::vector<std::string> arguments{
        "-c", "read line; echo \"got $line ${BOUNDED_STREAM_SECRET:-unset}\"; echo oops >&2; exit 3"};
    auto child = bounded_command::Stream::start("sh", arguments, options);
    ASSERT_TRUE(child) << child.error().text;
    ASSERT_TRUE(child->write(std::string_view("hello\n")));
    std::string answer;
    char buffer[64];
    for (;;) {
        auto got = child->read(buffer);
        ASSERT_TRUE(got) << got.error().text;
        // A read of zero bytes means the child closed its output.
        if (*got == 0) break;
        answer.append(buffer, *got);
    }
    EXPECT_EQ(answer, "got hello unset\n");
    auto finished = child->finish();
    ASSERT_TRUE(finished) << finished.error().text;
    EXPECT_EQ(finished->exit_status, 3);
    // Standard error is collected on its own and does not mix into what read returned.
    EXPECT_EQ(child->error_output(), "oops\n");
    unsetenv("BOUNDED_STREAM_SECRET");

    const std::vector<std::string> silent{"-c", "exec sleep 30"};
    // With a 300 ms idle limit, a read from a child that writes nothing fails with TimedOut.
    options.idle_limit = 300ms;
    auto stalled = bounded_command::Stream::start("sh", silent, options);
    ASSERT_TRUE(stalled);
    const auto started = std::chrono::steady_clock::now();
    auto got = stalled->read(buffer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, FailureKind::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace

namespace {

TEST(BoundedCommand, OptionsSetTheFolderTheEnvironmentAndJoinStandardError) {
    const auto folder = std::filesystem::temp_directory_path();
    bounded_command::Options options;
    options.working_directory = folder.string();
    options.environment = std::vector<std::string>{"ONLY=this"};
    options.error_to_output = true;
    // The environment list replaces the whole environment, so HOME is unset; error_to_output puts
    // "err" after the standard output lines.
    std::vector<std::string> arguments{"-c", "pwd; echo \"$ONLY ${HOME-unset}\"; echo err >&2"};
    auto result = bounded_command::run("/bin/sh", arguments, "", 4096, std::chrono::seconds(10), options);
    ASSERT_TRUE(result.has_value());
    // Compared with the canonical path because pwd may print the temporary folder through a
    // resolved link.
    EXPECT_EQ(result->output, std::filesystem::canonical(folder).string() + "\nthis unset\nerr\n");
}

}  // namespace
