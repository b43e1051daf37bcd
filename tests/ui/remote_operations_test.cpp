// Fetch, pull and push as the window starts them: the worker, the per-frame poll, the busy guard
// and the SDK's poll by completion token, against real repositories.
#include "app/remote_operations.hpp"
#include "app/command_runner.hpp"
#include "app/controller.hpp"
#include "git/shell_quote.hpp"
#include "support/app_fixture.hpp"
#include "support/outcome_text.hpp"
#include "support/poll.hpp"
#include "support/press_frame.hpp"
#include "support/http_server.hpp"
#include "support/remote_trio.hpp"
#include "support/window_frame.hpp"

#include "transport/remote_task.hpp"

#include <vesk_i18n/i18n.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace tarvel {
namespace {

using testing::trimmed;
using vesk_i18n::I18nManager;
using vesk_ui::access::PlainAction;

CompletionToken token_of(std::uint8_t first) {
    CompletionToken token;
    token.bytes.fill(7);
    token.bytes[0] = first;
    return token;
}

// Polls once per "frame" until the job's outcome has arrived.
void run_frames_until_outcome(TarvelApp& app) {
    testing::poll_until(
        [&] {
            if (!remote_operation_running(app)) return true;
            poll_remote_job(app);
            return false;
        },
        testing::long_wait, std::chrono::milliseconds(2));
    ASSERT_FALSE(remote_operation_running(app));
}

struct RemoteApp : testing::RemoteTrio {
    TarvelApp app;
    app_state::StateDocument document;

    RemoteApp() {
        app = testing::app_for(local);
        show_screen(app, Screen::Branches);
        testing::record_frame(app);
    }
    void press(RemoteKind kind) { testing::press(app, document, testing::remote_button(kind)); }
};

TEST(RemoteOperations, FetchButtonRunsOnTheWorkerAndRefusesTheRest) {
    RemoteApp t;
    const std::string id = t.advance_remote("b.txt", "two\n");
    t.app.status_message = "an earlier failure";
    t.press(RemoteKind::Fetch);
    ASSERT_TRUE(t.app.remote_job);
    EXPECT_FALSE(t.app.status_message);
    EXPECT_TRUE(remote_operation_running(t.app));

    // While it runs: a second remote operation and every local one are refused.
    const std::string busy = I18nManager::lookup("git-remote-busy");
    EXPECT_EQ(testing::failure_of(start_remote_operation(t.app, RemoteKind::Pull, std::nullopt, std::nullopt)), busy);
    EXPECT_FALSE(t.app.status_message);  // a refused start leaves the status to its caller
    t.press(RemoteKind::Push);
    EXPECT_EQ(t.app.status_message, busy);
    EXPECT_TRUE(t.app.remote_job);
    EXPECT_EQ(testing::failure_of(stage_all(t.app)), busy);

    run_frames_until_outcome(t.app);
    EXPECT_FALSE(t.app.remote_job);  // a button job ends with its outcome
    EXPECT_EQ(t.app.status_message, busy);  // what was refused meanwhile stays in sight
    EXPECT_EQ(trimmed(t.local.git("rev-parse origin/main")), id);
    // The snapshot was reloaded: the remote branch shows the fetched commit.
    bool shown = false;
    for (const auto& branch : t.app.snapshot.branches) shown |= branch.is_remote && id.starts_with(branch.target);
    EXPECT_TRUE(shown);
}

TEST(RemoteOperations, ButtonOutcomes) {
    struct Case {
        const char* name;
        RemoteKind kind;
        bool remote_ahead;
        const char* setup;  // run in the repository first
        const char* status;  // the start of the status message afterwards ("" for none)
    };
    const Case cases[] = {
        {"pull fast-forwards", RemoteKind::Pull, true, "true", ""},
        {"push of the current branch", RemoteKind::Push, false, "echo c > c.txt && git add c.txt && git commit -qm c",
         ""},
        {"failed fetch", RemoteKind::Fetch, true, "git remote set-url origin /nonexistent/r.git", "git fetch origin: "},
        {"non-fast-forward pull", RemoteKind::Pull, true, "echo c > c.txt && git add c.txt && git commit -qm c",
         "non-fast-forward: main has diverged from its upstream"},
        {"rejected push", RemoteKind::Push, true, "echo c > c.txt && git add c.txt && git commit -qm c",
         "git push origin main: "},
    };
    for (const auto& c : cases) {
        RemoteApp t;
        const std::string remote_id = c.remote_ahead ? t.advance_remote("b.txt", "two\n") : std::string();
        ASSERT_EQ(testing::run_in(t.local.path(), c.setup).status, 0) << c.name;
        t.press(c.kind);
        ASSERT_TRUE(t.app.remote_job) << c.name;
        run_frames_until_outcome(t.app);
        const std::string status = t.app.status_message.value_or("");
        EXPECT_TRUE(status.starts_with(c.status) && (status.empty() == (c.status[0] == '\0')))
            << c.name << ": " << status;
        if (c.kind == RemoteKind::Pull && status.empty()) {
            EXPECT_EQ(trimmed(t.local.git("rev-parse HEAD")), remote_id) << c.name;
            EXPECT_EQ(t.app.snapshot.history.front().id, remote_id) << c.name;  // reloaded
        }
        if (c.kind == RemoteKind::Push && status.empty()) {
            EXPECT_EQ(trimmed(t.bare().git("rev-parse main")), trimmed(t.local.git("rev-parse HEAD"))) << c.name;
        }
    }
}

TEST(RemoteOperations, NothingStartsWithoutARepository) {
    TarvelApp app = empty_app_state();
    EXPECT_EQ(testing::failure_of(start_remote_operation(app, RemoteKind::Fetch, std::nullopt, token_of(1))),
              "remote operation requires a repository");
    EXPECT_FALSE(app.remote_job);
}

TEST(RemoteOperations, TokenJobWhoseOutcomeArrivedFirst) {
    RemoteApp t;
    t.advance_remote("b.txt", "two\n");
    ASSERT_TRUE(start_remote_operation(t.app, RemoteKind::Fetch, std::string("origin"), token_of(1)));
    ASSERT_TRUE(wait_for_remote_workers(std::chrono::seconds(60)));

    // Another token differs in one byte: nothing, and the job is not polled.
    EXPECT_EQ(poll_remote_action(t.app, token_of(2)), std::nullopt);
    CompletionToken last_byte = token_of(1);
    last_byte.bytes[15] = 8;
    EXPECT_EQ(poll_remote_action(t.app, last_byte), std::nullopt);
    EXPECT_TRUE(t.app.remote_job->waiting());

    EXPECT_EQ(poll_remote_action(t.app, token_of(1)), ProgressRecord::completion(token_of(1)));  // no notice
    EXPECT_FALSE(t.app.remote_job);
    EXPECT_EQ(poll_remote_action(t.app, token_of(1)), std::nullopt);
}

TEST(RemoteOperations, TokenJobNoticeOnceThenItsFailure) {
    RemoteApp t;
    auto [sender, receiver] = outcome_channel();
    t.app.remote_job = RemoteJob{std::move(receiver), std::nullopt, token_of(3), false};
    const ProgressRecord notice =
        ProgressRecord::notice("git.remote", I18nManager::lookup("git-remote-running"), token_of(3));
    EXPECT_EQ(poll_remote_action(t.app, token_of(3)), notice);
    EXPECT_EQ(poll_remote_action(t.app, token_of(3)), std::nullopt);
    // A server's reason reaches the status line and the SDK cleaned, as one line.
    std::move(sender).send(std::unexpected(ErrorChain::message("refused\n\x1b[2J").with_context("git fetch origin")));

    // The frame's poll takes the message first: the status shows it and the program is free,
    // while the result waits for the SDK's poll.
    poll_remote_job(t.app);
    EXPECT_EQ(t.app.status_message, "git fetch origin: refused ?[2J");
    EXPECT_FALSE(remote_operation_running(t.app));
    EXPECT_FALSE(refuse_while_remote_busy(t.app));
    EXPECT_EQ(poll_remote_action(t.app, token_of(3)),
              ProgressRecord::failure("git.remote_failed", "git fetch origin: refused ?[2J", token_of(3)));
    EXPECT_FALSE(t.app.remote_job);
}

TEST(RemoteOperations, UnpolledTokenResultSurvivesTheNextJob) {
    RemoteApp t;
    auto [sender, receiver] = outcome_channel();
    t.app.remote_job = RemoteJob{std::move(receiver), std::nullopt, token_of(4), false};
    std::move(sender).send({});
    poll_remote_job(t.app);
    ASSERT_TRUE(t.app.remote_job);
    testing::record_frame(t.app);  // the outcome's reload emptied the zones until the next frame

    t.press(RemoteKind::Fetch);  // not busy: a new job starts
    EXPECT_TRUE(remote_operation_running(t.app));
    EXPECT_EQ(poll_remote_action(t.app, token_of(4)), ProgressRecord::completion(token_of(4)));
    run_frames_until_outcome(t.app);
    EXPECT_FALSE(t.app.remote_job);
    EXPECT_TRUE(t.app.unclaimed_remote_results.empty());
}

TEST(RemoteOperations, WorkerThatEndsWithoutAMessage) {
    RemoteApp t;
    t.local.commit_file("c.txt", "c\n", "made after the snapshot");
    auto [sender, receiver] = outcome_channel();
    t.app.remote_job = RemoteJob{std::move(receiver), std::nullopt, std::nullopt, false};
    { auto gone = std::move(sender); }
    poll_remote_job(t.app);
    EXPECT_FALSE(t.app.remote_job);
    EXPECT_EQ(t.app.status_message, I18nManager::lookup("git-remote-worker-stopped"));
    EXPECT_EQ(t.app.snapshot.history.front().summary, "made after the snapshot");  // reloaded
}

bool thread_named(const std::string& name) {
    std::string line;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (std::ifstream comm(task.path() / "comm"); std::getline(comm, line) && line == name) return true;
    return false;
}

// A worker stuck in a read that no transfer callback interrupts (libgit2's own git:// transport
// against a server that accepts and never answers) must not hold the process at shut-down.
TEST(RemoteOperations, ShutDownDoesNotWaitForAStuckWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RemoteApp t;
            const int listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
            listen(listener, 1);
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
            t.local.git(fmt::format("remote set-url origin git://127.0.0.1:{}/r.git", ntohs(address.sin_port)));
            if (!start_remote_operation(t.app, RemoteKind::Fetch, std::nullopt, std::nullopt)) _exit(1);
            const int connection = accept(listener, nullptr, nullptr);  // the worker is now waiting for an answer
            if (!thread_named("git-remote")) _exit(2);
            finish_remote_work(3, std::chrono::milliseconds(200));
            close(connection);
            _exit(1);
        },
        ::testing::ExitedWithCode(3), "");
}

// Running, and not only a zombie waiting to be reaped.
bool process_alive(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (pid.empty() || !std::getline(stat, line)) return false;
    const std::size_t state = line.rfind(") ");
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

// The window closes while a push to a path remote waits on the remote's receive side (its
// pre-receive hook). That side ends with the program instead of landing the push afterwards, nothing
// of the push reaches the remote's repository, and the local branch and its remote-tracking branch stay.
TEST(RemoteOperations, ShutDownEndsAPushsReceiveSide) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each check has its own exit status; the repositories go away before the exit.
    const auto shut_down_during_push = [] {
        RemoteApp t;
        const auto pids = t.bare().path() / "hook.pids";
        const auto hook = t.bare().path() / "hooks" / "pre-receive";
        std::ofstream(hook) << "#!/bin/sh\necho $$ $PPID > " << single_quoted(pids.string()) << ".new\nmv "
                            << single_quoted(pids.string()) << ".new " << single_quoted(pids.string())
                            << "\nexec sleep 60\n";
        std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
        const std::string head = t.local.commit_file("c.txt", "c\n", "local work");
        const std::string remote_before = t.remote_rev();
        const std::string tracking = trimmed(t.local.git("rev-parse origin/main"));
        t.press(RemoteKind::Push);
        if (!testing::poll_until([&] { return std::filesystem::exists(pids); })) return 1;
        std::string hook_pid;
        std::string receive_pid;
        std::ifstream(pids) >> hook_pid >> receive_pid;
        finish_remote_work(3, std::chrono::seconds(20));
        // Ended, not left to finish.
        if (!testing::poll_until([&] { return !process_alive(hook_pid) && !process_alive(receive_pid); })) return 4;
        if (t.remote_rev() != remote_before) return 5;
        // No lock is left and none of the push is in the repository. (Its quarantine folder under
        // objects/ may stay, as when git push is interrupted; git never reads it and prune removes it.)
        if (!testing::run_in(t.bare().path(), "find . -name '*.lock'").output.empty()) return 6;
        if (t.bare().git_result("cat-file -e " + head).status == 0) return 6;
        if (t.bare().git_result("fsck --no-dangling").status != 0) return 7;
        if (trimmed(t.local.git("rev-parse HEAD")) != head || trimmed(t.local.git("rev-parse origin/main")) != tracking)
            return 8;
        return 0;
    };
    EXPECT_EXIT(_exit(shut_down_during_push()), ::testing::ExitedWithCode(0), "");
}

TEST(RemoteOperations, ShutDownReturnsWhenNoWorkerRuns) {
    RemoteApp t;
    ASSERT_TRUE(start_remote_operation(t.app, RemoteKind::Fetch, std::nullopt, std::nullopt));
    ASSERT_TRUE(wait_for_remote_workers(std::chrono::seconds(60)));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            finish_remote_work(3, std::chrono::seconds(60));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The status node of the accessibility tree: its label, as the status line reads.
std::string status_node_label(const TarvelApp& app) {
    const auto root = app.accessibility();
    for (const auto& child : root->children)
        if (child.id == "git.status") return std::string(child.label);
    return "(no status node)";
}

// Pull pressed while a fetch runs is refused where it can be read: beside the running text, and
// still there once the fetch has succeeded, while the branch stays behind. The server holds the
// fetch until the test lets it go.
TEST(RemoteOperations, APressRefusedWhileAFetchRunsStaysInSight) {
    testing::GitHttpServer server;
    ASSERT_TRUE(server.running());
    server.create_repository("gated.git");
    server.add_cgi("gate", "#!/bin/sh\nwhile [ ! -e \"$RIG/open\" ]; do sleep 0.05; done\nexec \"$RIG/backend\"\n");
    testing::RemoteTrio trio(server.repository("gated.git"), server.http_url("git/gated.git"));
    trio.local.git("remote set-url origin " + server.http_url("cgi/gate/gated.git"));
    const std::string fetched = trio.advance_remote("b.txt", "two\n");
    const std::string head = trimmed(trio.local.git("rev-parse HEAD"));

    testing::WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(trio.local)), 1280, 800);
    show_screen(w.app(), Screen::Branches);
    w.draw();
    vesk_actions::ActionContext context;
    context.state_document = &w.harness().state().document();
    ASSERT_TRUE(w.app().perform_action("git.remote.fetch", PlainAction::Click, context));
    w.draw();
    ASSERT_TRUE(remote_operation_running(w.app()));
    ASSERT_TRUE(w.app().perform_action("git.remote.pull", PlainAction::Click, context));
    w.draw();
    const std::string running = I18nManager::lookup("git-remote-running");
    const std::string busy = I18nManager::lookup("git-remote-busy");
    EXPECT_EQ(status_node_label(w.app()), running + " " + busy);
    EXPECT_TRUE(w.shows(running + " " + busy));

    std::ofstream(server.folder() / "open") << "";
    testing::poll_until(
        [&] {
            w.draw();
            return !remote_operation_running(w.app());
        },
        testing::long_wait, std::chrono::milliseconds(2));
    w.draw();
    ASSERT_FALSE(remote_operation_running(w.app()));
    EXPECT_EQ(trimmed(trio.local.git("rev-parse origin/main")), fetched);
    EXPECT_EQ(trimmed(trio.local.git("rev-parse HEAD")), head);  // the pull was not done
    EXPECT_EQ(status_node_label(w.app()), busy);
    EXPECT_EQ(w.app().painted.status_line_text, busy);
}

TEST(RemoteOperations, TheWidgetPollsEveryFrameAndAnswersTheSdk) {
    RemoteApp t;
    vesk_ui::widget::Widget& widget = t.app;
    auto [sender, receiver] = outcome_channel();
    t.app.remote_job = RemoteJob{std::move(receiver), std::nullopt, token_of(5), false};
    EXPECT_TRUE(widget.needs_frame());
    widget.frame_update(t.document);
    EXPECT_TRUE(widget.needs_frame());
    EXPECT_EQ(widget.poll_remote_action(token_of(5))->kind, ProgressRecord::Kind::Notice);

    std::move(sender).send(std::unexpected(ErrorChain::message("refused").with_context("git push origin main")));
    widget.frame_update(t.document);  // the frame's poll comes first
    EXPECT_EQ(t.app.status_message, "git push origin main: refused");
    EXPECT_FALSE(widget.needs_frame());
    EXPECT_EQ(widget.poll_remote_action(token_of(5)),
              ProgressRecord::failure("git.remote_failed", "git push origin main: refused", token_of(5)));
    EXPECT_FALSE(t.app.remote_job);
}

}  // namespace
}  // namespace tarvel
