// Registration is once per process, so each case runs in a child process of its own.
#include "transport/transport_registration.hpp"
#include "git/shell_quote.hpp"
#include "support/temp_repo.hpp"
#include "transport/remote_ops.hpp"

#include "git/git_handles.hpp"

#include <fmt/format.h>
#include <git2/sys/transport.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <functional>

using namespace tarvel;
using tarvel::testing::TempRepo;
using tarvel::testing::trimmed;

namespace {

// Registration happens once per process, so a case runs in a freshly started copy of this program
// and exits 0 when `body` reports what was expected (else it prints the report).
[[noreturn]] void exit_with_report(const std::function<std::string()>& body, const std::string& expected) {
    const std::string report = body();
    if (report != expected) std::fprintf(stderr, "report:\n%s\nexpected:\n%s\n", report.c_str(), expected.c_str());
    std::fflush(stderr);
    _exit(report == expected ? 0 : 1);
}

#define EXPECT_REPORT_IN_FRESH_PROCESS(body, expected)                                   \
    do {                                                                                 \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                  \
        EXPECT_EXIT(exit_with_report(body, expected), ::testing::ExitedWithCode(0), ""); \
    } while (false)

int unused_entry(git_transport**, git_remote*, void*) { return GIT_ERROR; }

// Which of the program's schemes are taken (a second registration reports them as existing).
std::string taken_schemes() {
    std::string taken;
    for (const char* scheme : {"http", "https", "ssh", "git+ssh", "ssh+git"})
        if (git_transport_register(scheme, unused_entry, nullptr) == GIT_EEXISTS) taken += fmt::format("{} ", scheme);
    return taken;
}

// The message of a fetch from `url` without a published repository configuration.
std::string fetch_message(const TempRepo& repo, const std::string& url) {
    git_repository* raw_repo = nullptr;
    git_repository_open(&raw_repo, repo.path_text().c_str());
    RepositoryHandle handle(raw_repo);
    git_remote* raw = nullptr;
    if (git_remote_create_anonymous(&raw, handle.get(), url.c_str()) < 0) return "no remote";
    RemoteHandle remote(raw);
    if (git_remote_fetch(remote.get(), nullptr, nullptr, nullptr) == 0) return "fetched";
    return git_error_last() ? git_error_last()->message : "no message";
}

TEST(TransportRegistration, RegistersEverySchemeOnce) {
    TempRepo repo;
    const auto body = [&] {
        ensure_libgit2();
        // Nothing is taken before; what taken_schemes registered to find out is removed again.
        std::string out = fmt::format("before: [{}]\n", taken_schemes());
        for (const char* scheme : {"http", "https", "ssh", "git+ssh", "ssh+git"}) git_transport_unregister(scheme);
        const auto first = register_transports_once();
        const auto second = register_transports_once();
        out += fmt::format("first: {}\nsecond: {}\nafter: [{}]\n", first.value_or("ok"), second.value_or("ok"),
                           taken_schemes());
        // Every scheme, in any letter case, and scp-like addresses reach the program's factories,
        // which refuse without a published repository configuration.
        for (const char* url : {"ssh://127.0.0.1/r.git", "SSH://127.0.0.1/r.git", "git+ssh://h/r", "ssh+git://h/r",
                                "host:some/path.git", "http://127.0.0.1:1/r", "HTTPS://127.0.0.1:1/r"})
            out += fmt::format("{}: {}\n", url, fetch_message(repo, url));
        return out;
    };
    EXPECT_REPORT_IN_FRESH_PROCESS(body,
                                   std::string("before: []\n"
                                               "first: ok\nsecond: ok\n"
                                               "after: [http https ssh git+ssh ssh+git ]\n"
                                               "ssh://127.0.0.1/r.git: network operation has no repository context\n"
                                               "SSH://127.0.0.1/r.git: network operation has no repository context\n"
                                               "git+ssh://h/r: network operation has no repository context\n"
                                               "ssh+git://h/r: network operation has no repository context\n"
                                               "host:some/path.git: network operation has no repository context\n"
                                               "http://127.0.0.1:1/r: network operation has no repository context\n"
                                               "HTTPS://127.0.0.1:1/r: network operation has no repository context\n"));
}

TEST(TransportRegistration, FailureIsRememberedAndStopsTheRest) {
    TempRepo bare(true), local;
    local.commit_file("a.txt", "one\n", "first");
    local.git("remote add origin " + tarvel::single_quoted(bare.path_text()));
    const auto body = [&] {
        ensure_libgit2();
        // Another transport already holds "https": libgit2 refuses without a message of its own.
        git_transport_register("https", unused_entry, nullptr);
        const auto first = register_transports_once();
        const auto second = register_transports_once();
        std::string out = fmt::format("first: {}\nsecond: {}\n", first.value_or("ok"), second.value_or("ok"));
        // "http" was registered before the failure; the SSH schemes never were.
        for (const char* scheme : {"http", "ssh", "git+ssh", "ssh+git"})
            out += fmt::format("{}: {}\n", scheme, git_transport_register(scheme, unused_entry, nullptr));
        // Every fetch and push then fails with the remembered text, even over the local transport.
        for (int round = 0; round < 2; ++round) {
            auto fetched = fetch_remote(local.path(), std::nullopt);
            auto pushed = push_current_branch(local.path(), std::nullopt);
            out += fmt::format("{}\n{}\n", fetched ? "fetched" : fetched.error().chain_text(),
                               pushed ? "pushed" : pushed.error().chain_text());
        }
        return out;
    };
    EXPECT_REPORT_IN_FRESH_PROCESS(
        body, std::string("first: could not register Git transport for https (code -4)\n"
                          "second: could not register Git transport for https (code -4)\n"
                          "http: -4\nssh: 0\ngit+ssh: 0\nssh+git: 0\n"
                          "git fetch origin: could not register Git transport for https (code -4)\n"
                          "git push origin main: could not register Git transport for https (code -4)\n"
                          "git fetch origin: could not register Git transport for https (code -4)\n"
                          "git push origin main: could not register Git transport for https (code -4)\n"));
}

TEST(TransportRegistration, LocalDirectoryWithAColonStaysLocal) {
    TempRepo seed, local;
    tarvel::testing::TempDir dir;
    const auto bare = dir.path() / "with:colon" / "r.git";
    ASSERT_EQ(tarvel::testing::run_in(dir.path(), "git init -q --bare with:colon/r.git").status, 0);
    seed.commit_file("a.txt", "one\n", "first");
    seed.git("push -q " + tarvel::single_quoted(bare.string()) + " main");  // git itself serves it locally
    local.commit_file("b.txt", "two\n", "local");
    local.git("remote add origin " + tarvel::single_quoted(bare.string()));
    const auto body = [&] {
        auto fetched = fetch_remote(local.path(), std::nullopt);
        std::string out = fmt::format("{}\n", fetched ? "fetched" : fetched.error().chain_text());
        out += fmt::format("{}\n", trimmed(local.git("rev-parse origin/main")) == trimmed(seed.git("rev-parse main")));
        local.git("checkout -q -b topic");
        auto pushed = push_current_branch(local.path(), std::nullopt);
        out += fmt::format("{}\n", pushed ? "pushed" : pushed.error().chain_text());
        return out;
    };
    EXPECT_REPORT_IN_FRESH_PROCESS(body, std::string("fetched\ntrue\npushed\n"));
}

}  // namespace
