// A signal that stops `--stage-commit` while it holds the index: the program ends by that signal,
// removes its lock and scratch files and makes no commit, as `git commit -a` does on a twin stopped
// the same way; git commands that write the index work afterwards. A SIGINT ignored from the start
// (a background job of a shell) stays ignored, as in git.
#include "git/shell_quote.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#ifndef TARVEL_PROGRAM
#error "TARVEL_PROGRAM must name the program under test"
#endif

namespace tarvel {
namespace {

using testing::run_in;
using testing::TempRepo;
using testing::trimmed;

// A pre-commit hook that says it started and then waits to be told to end, so the signal comes
// while the index is held.
constexpr std::string_view waiting_hook =
    "#!/bin/sh\n: > hook-started\nwhile [ ! -e hook-may-end ]; do sleep 0.05; done\n";

void prepare(const TempRepo& repo) {
    repo.commit_file("a", "a\n", "base");
    repo.write("a", "a2\n");
    repo.write(".git/hooks/pre-commit", waiting_hook);
    ::chmod((repo.path() / ".git/hooks/pre-commit").c_str(), 0755);
}

struct Stopped {
    bool by_signal = false;
    int signal = 0;
};

// Runs `command` in `dir` (with SIGINT ignored from the start when asked, as for a background job
// of a shell), sends `signal` once the hook has started, and waits for the process to end.
Stopped run_and_signal(const std::filesystem::path& dir, const std::string& command, int signal, bool ignore_sigint) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (ignore_sigint) ::signal(SIGINT, SIG_IGN);
        const std::string full =
            "cd " + single_quoted(dir.string()) +
            " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null HOME=" + single_quoted(dir.string()) + " exec " +
            command + " >/dev/null 2>&1";
        ::execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Stopped stopped;
    const auto started = dir / "hook-started";
    for (int i = 0; i < 400 && !std::filesystem::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(std::filesystem::exists(started)) << "the hook never started: " << command;
    ::kill(child, signal);
    int status = 0;
    pid_t ended = 0;
    const auto wait_for_end = [&] {
        for (int i = 0; i < 200 && ended == 0; ++i) {
            ended = ::waitpid(child, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    };
    wait_for_end();
    // Ends the hook either way: a run that kept going (the signal ignored) then finishes.
    run_in(dir, ": > hook-may-end");
    wait_for_end();
    if (ended == 0) {
        ADD_FAILURE() << command << " did not stop on signal " << signal;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return stopped;
    }
    stopped.by_signal = WIFSIGNALED(status);
    stopped.signal = stopped.by_signal ? WTERMSIG(status) : 0;
    return stopped;
}

struct SignalCase {
    std::string_view name;
    int signal;
    bool ignored_at_start;
};

const SignalCase signal_cases[] = {
    {"SIGTERM", SIGTERM, false},
    {"SIGINT", SIGINT, false},
    {"SIGINT to a background job", SIGINT, true},
    {"SIGHUP", SIGHUP, false},
};

TEST(StageCommitSignals, EndTheRunAndRemoveItsLocksAsInGit) {
    for (const SignalCase& c : signal_cases) {
        SCOPED_TRACE(c.name);
        TempRepo ours;
        TempRepo theirs;
        prepare(ours);
        prepare(theirs);
        const std::string head = trimmed(ours.git("rev-parse HEAD"));
        const std::string index = ours.read(".git/index");

        const Stopped program = run_and_signal(
            ours.path(), "env TARVEL_REPO=. " + single_quoted(TARVEL_PROGRAM) + " --stage-commit 'stopped'", c.signal,
            c.ignored_at_start);
        const Stopped git = run_and_signal(theirs.path(), "git commit -q -a -m stopped", c.signal, c.ignored_at_start);

        // A signal ignored from the start stays ignored, in git too: the run goes on and commits.
        EXPECT_EQ(git.by_signal, !c.ignored_at_start) << "git itself did not behave as expected";
        EXPECT_EQ(program.by_signal, git.by_signal);
        EXPECT_EQ(program.signal, git.signal);
        const std::string commits = c.ignored_at_start ? "2" : "1";
        for (const TempRepo* repo : {&ours, &theirs}) {
            EXPECT_FALSE(std::filesystem::exists(repo->path() / ".git/index.lock")) << repo->path();
            EXPECT_EQ(trimmed(repo->git("rev-list --count HEAD")), commits) << repo->path();
        }
        EXPECT_FALSE(std::filesystem::exists(ours.path() / ".git/index.tarvel"));
        if (!c.ignored_at_start) {
            EXPECT_EQ(trimmed(ours.git("rev-parse HEAD")), head);
            EXPECT_TRUE(ours.read(".git/index") == index);
        }
        // What every later git command that writes the index needs.
        EXPECT_EQ(ours.git_result("add -A").status, 0);
    }
}

}  // namespace
}  // namespace tarvel
