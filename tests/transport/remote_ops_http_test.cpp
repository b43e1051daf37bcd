// Fetch, pull and push as the worker runs them, over the program's smart-HTTP transport against
// lighttpd running git http-backend.
#include "support/http_server.hpp"
#include "support/remote_trio.hpp"
#include "support/shallow_clone.hpp"
#include "support/temp_repo.hpp"
#include "transport/network_context.hpp"
#include "transport/remote_ops.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

using namespace tarvel;
using namespace tarvel::testing;

namespace {

class RemoteOpsOverHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new GitHttpServer;
        ASSERT_TRUE(server->running());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // A served repository and a clone of it whose origin is its http:// URL.
    void SetUp() override {
        const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".git";
        server->create_repository(name);
        trio.emplace(server->repository(name), server->http_url("git/" + name));
    }

    std::string advance_server() {
        return trio->advance_remote("s.txt", "served " + std::to_string(++rounds) + "\n", "served work");
    }
    static std::string failure_of(const std::expected<void, ErrorChain>& result) {
        return result ? "ok" : result.error().chain_text();
    }

    static GitHttpServer* server;
    int rounds = 0;
    std::optional<RemoteTrio> trio;
};

GitHttpServer* RemoteOpsOverHttp::server = nullptr;

TEST_F(RemoteOpsOverHttp, FetchAndPull) {
    const std::string id = advance_server();
    auto fetched = fetch_remote(trio->local.path(), std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(trimmed(trio->local.git("rev-parse origin/main")), id);
    EXPECT_FALSE(network_context_is_set());

    advance_server();
    EXPECT_EQ(failure_of(pull_fast_forward(trio->local.path(), std::nullopt)), "ok");
    EXPECT_EQ(trimmed(trio->local.git("rev-parse HEAD")), trio->remote_rev());
    EXPECT_EQ(trio->local.read("s.txt"), "served 2\n");
}

TEST_F(RemoteOpsOverHttp, PushAndItsRejection) {
    const std::string id = trio->local.commit_file("l.txt", "local\n", "local work");
    EXPECT_EQ(failure_of(push_current_branch(trio->local.path(), std::nullopt)), "ok");
    EXPECT_EQ(trio->remote_rev(), id);

    const auto hook = trio->remote() / "hooks" / "pre-receive";
    std::ofstream(hook) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    trio->local.commit_file("l.txt", "refused\n", "refused work");
    EXPECT_EQ(failure_of(push_current_branch(trio->local.path(), std::nullopt)),
              "git push origin main: remote rejected refs/heads/main: pre-receive hook declined");
    EXPECT_EQ(trio->remote_rev(), id);
}

// A hosting server's refusal of eight lines puts its reason first; the failure quotes every line git
// shows, in git's order.
TEST_F(RemoteOpsOverHttp, ARefusalKeepsEveryLineOfTheServersMessage) {
    const auto hook = trio->remote() / "hooks" / "pre-receive";
    std::ofstream(hook) << "#!/bin/sh\n"
                           "echo 'GL-HOOK-ERR: You are not allowed to push code to protected branches on this project.' >&2\n"
                           "for i in 2 3 4 5 6 7 8; do echo \"detail $i\" >&2; done\n"
                           "exit 1\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    trio->local.commit_file("l.txt", "refused\n", "refused work");

    TempDir twin;
    ASSERT_EQ(run_in(twin.path(), "cp -a '" + trio->local.path_text() + "' work").status, 0);
    const CommandResult by_git = run_in(twin.path() / "work", "git push origin main 2>&1");
    EXPECT_NE(by_git.status, 0);
    std::string expected = "git push origin main: remote rejected refs/heads/main: pre-receive hook declined";
    std::istringstream shown(by_git.output);
    for (std::string line; std::getline(shown, line);)
        if (line.starts_with("remote: ")) expected += "; " + line.substr(0, line.find_last_not_of(' ') + 1);
    EXPECT_NE(expected.find("; remote: GL-HOOK-ERR: You are not allowed"), std::string::npos) << by_git.output;
    EXPECT_NE(expected.find("; remote: detail 8"), std::string::npos) << by_git.output;

    EXPECT_EQ(failure_of(push_current_branch(trio->local.path(), std::nullopt)), expected);
}

// A server that answers "unpack ok" and nothing on the branch: git says the remote failed to report
// status and moves no remote-tracking branch, and so must the program.
TEST_F(RemoteOpsOverHttp, PushWithoutTheBranchsStatusIsNoSuccess) {
    server->add_cgi("unpack-only",
                    "#!/bin/sh\n"
                    "if [ \"$REQUEST_METHOD\" = POST ]; then\n"
                    "  cat > /dev/null\n"
                    "  printf 'Content-Type: application/x-git-receive-pack-result\\r\\n\\r\\n'\n"
                    "  printf '0017\\001000eunpack ok\\n00000000'\n"
                    "  exit 0\n"
                    "fi\n"
                    "exec \"$RIG/backend\"\n");
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    trio->local.git("remote set-url origin " + server->http_url("cgi/unpack-only/" + name + ".git"));
    trio->local.commit_file("l.txt", "local\n", "local work");
    const std::string tracking = trimmed(trio->local.git("rev-parse origin/main"));

    TempDir twin;
    ASSERT_EQ(run_in(twin.path(), "cp -a '" + trio->local.path_text() + "' work").status, 0);
    const CommandResult by_git = run_in(twin.path() / "work", "git push origin main 2>&1");
    EXPECT_NE(by_git.status, 0);
    EXPECT_NE(by_git.output.find("remote failed to report status"), std::string::npos) << by_git.output;
    EXPECT_EQ(trimmed(run_in(twin.path() / "work", "git rev-parse origin/main").output), tracking);

    EXPECT_EQ(failure_of(push_current_branch(trio->local.path(), std::nullopt)),
              "git push origin main: remote failed to report status");
    EXPECT_EQ(trimmed(trio->local.git("rev-parse origin/main")), tracking);
}

// A clone made by git clone --depth, fetched, pulled and pushed over smart HTTP: what git brings
// over the path, a fast-forward, and a push the server takes.
TEST_F(RemoteOpsOverHttp, ShallowCloneFetchPullAndPush) {
    const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".git";
    const std::filesystem::path served = server->repository(name);
    ShallowOrigin origin(served);
    // Deep enough for libgit2 to pack the push (transport/shallow_push.hpp).
    for (int i = 7; i <= 14; ++i) origin.commit("c" + std::to_string(i));
    TempDir folder;
    const auto clone = shallow_clone(served.string(), folder.path(), 10);
    ASSERT_EQ(run_in(clone, "git remote set-url origin " + server->http_url("git/" + name)).status, 0);
    origin.git_and_push("merge -q --no-edit side");
    origin.commit("c15");
    const auto twin = twin_of(clone, folder.path());
    ASSERT_EQ(run_in(twin, "git remote set-url origin '" + served.string() + "' && git fetch -q origin").status, 0);

    auto fetched = fetch_remote(clone, std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(shallow_state(clone), shallow_state(twin));
    EXPECT_EQ(fsck_failure(clone), "");

    EXPECT_EQ(failure_of(pull_fast_forward(clone, std::nullopt)), "ok");
    EXPECT_EQ(run_in(clone, "git rev-parse HEAD").output, run_in(twin, "git rev-parse origin/main").output);

    ASSERT_EQ(run_in(clone, "echo l > l && git add l && git commit -qm l").status, 0);
    EXPECT_EQ(failure_of(push_current_branch(clone, std::nullopt)), "ok");
    EXPECT_EQ(run_in(served, "git rev-parse main").output, run_in(clone, "git rev-parse HEAD").output);
    EXPECT_EQ(fsck_failure(served), "");
}

// A server that does not take "shallow" lines would take the clone's cut for the start of history.
// git refuses to fetch from it, before anything changes, and so must the program.
TEST_F(RemoteOpsOverHttp, ShallowCloneRefusesAServerWithoutShallowSupport) {
    server->add_cgi(
        "no-shallow",
        "#!/bin/sh\n"
        "if [ \"$REQUEST_METHOD\" = GET ]; then \"$RIG/backend\" | sed 's/ shallow / shallox /'; exit 0; fi\n"
        "exec \"$RIG/backend\"\n");
    const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".git";
    ShallowOrigin origin(server->repository(name));
    TempDir folder;
    const auto clone = shallow_clone(origin.served().string(), folder.path(), 1);
    ASSERT_EQ(run_in(clone, "git remote set-url origin " + server->http_url("cgi/no-shallow/" + name)).status, 0);
    origin.commit("c7");
    const std::string before = shallow_state(clone);

    const auto twin = twin_of(clone, folder.path());
    const CommandResult by_git = run_in(twin, "git -c protocol.version=0 fetch origin 2>&1");
    EXPECT_NE(by_git.status, 0);
    EXPECT_NE(by_git.output.find("Server does not support shallow clients"), std::string::npos) << by_git.output;

    auto fetched = fetch_remote(clone, std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().chain_text(), "git fetch origin: Server does not support shallow clients");
    EXPECT_EQ(shallow_state(clone), before);
    EXPECT_EQ(shallow_state(twin), before);
}

// A server that speaks only protocol v2 (git http-backend told so): git fetches from it; the program
// says why it cannot, and nothing changes.
TEST_F(RemoteOpsOverHttp, AServerOfProtocolV2OnlyIsNamed) {
    server->add_cgi("v2-only", "#!/bin/sh\nexport GIT_PROTOCOL=version=2\nexec \"$RIG/backend\"\n");
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    trio->local.git("remote set-url origin " + server->http_url("cgi/v2-only/" + name + ".git"));
    const std::string id = advance_server();
    const std::string tracking = trimmed(trio->local.git("rev-parse origin/main"));

    TempDir twin;
    ASSERT_EQ(run_in(twin.path(), "cp -a '" + trio->local.path_text() + "' work").status, 0);
    const CommandResult by_git = run_in(twin.path() / "work", "GIT_TRACE_PACKET=1 git fetch origin 2>&1");
    EXPECT_EQ(by_git.status, 0) << by_git.output;
    EXPECT_NE(by_git.output.find("version 2"), std::string::npos) << by_git.output;
    EXPECT_EQ(trimmed(run_in(twin.path() / "work", "git rev-parse origin/main").output), id);

    auto fetched = fetch_remote(trio->local.path(), std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().chain_text(),
              "git fetch origin: the server requires Git protocol version 2, which this program does not speak; "
              "use git fetch");
    EXPECT_EQ(trimmed(trio->local.git("rev-parse origin/main")), tracking);
}

TEST_F(RemoteOpsOverHttp, UnreachableServerNamesTheRemote) {
    trio->local.git("remote set-url origin http://127.0.0.1:1/r.git");
    auto fetched = fetch_remote(trio->local.path(), std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().chain_text().starts_with("git fetch origin: ")) << fetched.error().chain_text();
}

}  // namespace
