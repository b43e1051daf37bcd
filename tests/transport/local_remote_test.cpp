// Fetch, pull and push against remotes on this machine (a path or a file:// URL), which run the
// remote's own git-upload-pack and git-receive-pack, compared with the git CLI on a copy.
#include "transport/local_transport.hpp"
#include "git/shell_quote.hpp"
#include "transport/remote_ops.hpp"
#include "support/chain_outcome.hpp"
#include "support/remote_trio.hpp"
#include "support/temp_repo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <filesystem>
#include <fstream>

using namespace tarvel;
using namespace tarvel::testing;

namespace {

void write_hook(const TempRepo& bare, const std::string& name, const std::string& body) {
    bare.write("hooks/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(bare.path() / "hooks" / name, std::filesystem::perms::owner_all);
}

std::string rev(const TempRepo& repo, const std::string& name) {
    const CommandResult result = repo.git_result("rev-parse --verify -q " + name);
    return result.status == 0 ? trimmed(result.output) : "missing";
}

// What the remote's receive side refuses, git refuses too, and nothing moves; with libgit2's own
// local transport each of these was a silent success.
TEST(LocalRemote, PushRunsTheRemotesReceiveSide) {
    struct Case {
        const char* name;
        const char* hook;  // file name under hooks/, or "" for a setting
        const char* body;  // the hook's script, or the config command run in the remote
        const char* failure;
    };
    const Case cases[] = {
        {"pre-receive", "pre-receive", "exit 1\n", "remote rejected refs/heads/main: pre-receive hook declined"},
        {"update", "update", "exit 1\n", "remote rejected refs/heads/main: hook declined"},
        {"hook reason", "pre-receive", "echo 'policy: tickets required' >&2\nexit 1\n",
         "remote rejected refs/heads/main: pre-receive hook declined; remote: policy: tickets required"},
        {"reason with escapes", "pre-receive", "printf 'bad \\033[31mred\\033[0m\\n' >&2\nexit 1\n",
         "remote rejected refs/heads/main: pre-receive hook declined; remote: bad ?[31mred?[0m"},
        {"deny non-fast-forward", "", "config receive.denyNonFastForwards true", ""},
    };
    for (const auto& c : cases) {
        for (const bool file_url : {false, true}) {
            SCOPED_TRACE(fmt::format("{} ({})", c.name, file_url ? "file URL" : "path"));
            RemoteTrio rig;
            const std::string url = file_url ? "file://" + rig.bare().path_text() : rig.bare().path_text();
            rig.local.git("remote set-url origin " + single_quoted(url));
            if (std::string_view(c.hook).empty()) {
                ASSERT_EQ(run_in(rig.bare().path(), fmt::format("git {}", c.body)).status, 0);
                rig.local.git("commit -q --amend -m rewritten");
            } else {
                write_hook(rig.bare(), c.hook, c.body);
                rig.local.commit_file("b.txt", "mine\n", "local work");
            }
            const std::string before = rev(rig.bare(), "main");
            TempDir copy;
            ASSERT_EQ(run_in(copy.path(), fmt::format("cp -a {} work", single_quoted(rig.local.path_text()))).status, 0);
            const std::string failure = chain_or_ok(push_current_branch(rig.local.path(), std::nullopt));
            EXPECT_TRUE(failure.starts_with("git push origin main: ")) << failure;
            if (!std::string_view(c.failure).empty()) {
                EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            }
            EXPECT_EQ(rev(rig.bare(), "main"), before);
            // git refuses the same push and leaves the remote as it was.
            EXPECT_NE(run_in(copy.path() / "work", "git push -q origin main 2>/dev/null").status, 0);
            EXPECT_EQ(rev(rig.bare(), "main"), before);
        }
    }
}

TEST(LocalRemote, PushRunsPostReceiveAndRefusesTheCheckedOutBranch) {
    RemoteTrio rig;
    write_hook(rig.bare(), "post-receive", "cat > \"$GIT_DIR/received\"\n");
    const std::string id = rig.local.commit_file("b.txt", "mine\n", "local work");
    EXPECT_EQ(chain_or_ok(push_current_branch(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(rev(rig.bare(), "main"), id);
    EXPECT_EQ(rig.local.git("rev-parse refs/remotes/origin/main"), id + "\n");
    EXPECT_EQ(trimmed(rig.bare().read("received")).substr(41), id + " refs/heads/main");

    // A work tree's checked-out branch is refused by the remote's receive.denyCurrentBranch.
    TempRepo other;
    other.git("remote add origin " + single_quoted(rig.seed.path_text()));
    other.git("fetch -q origin && git checkout -q -B main origin/main");
    other.commit_file("c.txt", "other\n", "other work");
    const std::string seed_head = rev(rig.seed, "main");
    const std::string failure = chain_or_ok(push_current_branch(other.path(), std::nullopt));
    EXPECT_NE(failure.find("remote rejected refs/heads/main: branch is currently checked out"), std::string::npos)
        << failure;
    EXPECT_NE(failure.find("remote: 'receive.denyCurrentBranch' configuration variable to 'refuse'."),
              std::string::npos)
        << failure;
    EXPECT_EQ(rev(rig.seed, "main"), seed_head);
}

// The remote's upload side decides what it offers: refs it hides are not fetched.
TEST(LocalRemote, FetchRunsTheRemotesUploadSide) {
    RemoteTrio rig;
    rig.bare().git("update-ref refs/hidden/secret main");
    rig.bare().git("config uploadpack.hideRefs refs/hidden");
    rig.local.git("config --add remote.origin.fetch '+refs/hidden/*:refs/remotes/origin/hidden/*'");
    const std::string id = rig.advance_remote("b.txt", "two\n");
    EXPECT_EQ(chain_or_ok(fetch_remote(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(rev(rig.local, "refs/remotes/origin/main"), id);
    EXPECT_EQ(rev(rig.local, "refs/remotes/origin/hidden/secret"), "missing");
    EXPECT_EQ(trimmed(rig.local.git("reflog -1 --format=%gs refs/remotes/origin/main")), "fetch origin: fast-forward");

    // A missing repository: the upload side's own reason.
    rig.local.git("remote set-url origin /nonexistent/remote.git");
    const std::string failure = chain_or_ok(fetch_remote(rig.local.path(), std::nullopt));
    EXPECT_NE(failure.find("'/nonexistent/remote.git' does not appear to be a git repository"), std::string::npos)
        << failure;
}

// A relative URL means the same repository it means to git, wherever the program was started.
TEST(LocalRemote, RelativeUrlResolvesAgainstTheRepository) {
    TempDir top;
    const auto make = [&](const std::string& command) { ASSERT_EQ(run_in(top.path(), command).status, 0) << command; };
    make("git init -q --bare -b main remote.git && mkdir -p elsewhere/start && git init -q --bare -b main "
         "elsewhere/remote.git");
    make("git init -q -b main work && cd work && git commit -q --allow-empty -m one && "
         "git remote add origin ../remote.git && mkdir sub");
    make("git init -q --bare -b main mirror.git && git -C mirror.git remote add origin ../remote.git");
    make("mkdir gits && git init -q -b other --separate-git-dir=gits/deep.git separate && cd separate && "
         "git commit -q --allow-empty -m two && git remote add origin ../remote.git");

    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(top.path() / "elsewhere" / "start");
    const auto pushed = push_current_branch(top.path() / "work" / "sub", std::nullopt);
    const auto separate = push_current_branch(top.path() / "separate", std::nullopt);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(chain_or_ok(pushed), "ok");
    EXPECT_EQ(chain_or_ok(separate), "ok");
    const auto heads = [&](const std::string& repo) {
        return trimmed(run_in(top.path() / repo, "git for-each-ref --format='%(refname)'").output);
    };
    EXPECT_EQ(heads("elsewhere/remote.git"), "");
    // The separate git directory's relative URL starts at the work tree, as git's does.
    EXPECT_EQ(heads("remote.git"), "refs/heads/main\nrefs/heads/other");

    // A bare repository's relative URL starts at its git directory, as git's does.
    std::filesystem::current_path(top.path() / "elsewhere" / "start");
    const auto fetched = fetch_remote(top.path() / "mirror.git", std::nullopt);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(chain_or_ok(fetched), "ok");
    make("git -C mirror.git update-ref -d refs/remotes/origin/main && cd elsewhere/start && "
         "git -C ../../mirror.git fetch -q origin");
    EXPECT_EQ(heads("mirror.git"), "refs/remotes/origin/main\nrefs/remotes/origin/other");

    EXPECT_EQ(chain_or_ok(resolve_local_url(nullptr, "file://relative/x.git")),
              "file URL file://relative/x.git names no absolute path");
}

// A push goes where git pushes: pushurl, else the url after pushInsteadOf.
TEST(LocalRemote, PushGoesWhereGitPushes) {
    RemoteTrio rig;
    TempRepo other_bare{true};
    TempRepo third_bare{true};
    const std::string id = rig.local.commit_file("b.txt", "mine\n", "local work");
    rig.local.git("config url." + single_quoted(third_bare.path_text()) + ".pushInsteadOf " +
                  single_quoted(rig.bare().path_text()));
    EXPECT_EQ(chain_or_ok(push_current_branch(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(rev(third_bare, "main"), id);
    rig.local.git("config remote.origin.pushurl " + single_quoted(other_bare.path_text()));
    EXPECT_EQ(chain_or_ok(push_current_branch(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(rev(other_bare, "main"), id);
    EXPECT_EQ(rev(rig.bare(), "main"), rev(rig.seed, "main"));
    EXPECT_EQ(chain_or_ok(fetch_remote(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(rev(rig.local, "refs/remotes/origin/main"), rev(rig.seed, "main"));
}

// The routing git uses: "host:path" is SSH unless a slash comes before the colon.
TEST(LocalRemote, WhichUrlsAreLocal) {
    const std::pair<const char*, bool> cases[] = {
        {"/srv/repo.git", true},        {"../repo.git", true},      {"repo", true},
        {"./dir:colon/repo.git", true}, {"/a/b:c", true},           {"file:///srv/repo.git", true},
        {"host:repo.git", false},       {"git@host:team/x", false}, {"ssh://host/x", false},
        {"https://host/x", false},
    };
    for (const auto& [url, local] : cases) EXPECT_EQ(is_local_url(url), local) << url;
}

// A tag that points at commits on no fetched branch stays on the remote, as with git's automatic
// tag following; tags on what was fetched come along.
TEST(LocalRemote, FetchFollowsOnlyTagsOnWhatItFetched) {
    RemoteTrio rig;
    rig.seed.git("checkout -q -b side");
    rig.seed.commit_file("s.txt", "side\n", "side work");
    rig.seed.git("tag side-light && git tag -a -m note side-annotated");
    rig.seed.git("checkout -q main");
    rig.seed.commit_file("b.txt", "two\n", "main work");
    rig.seed.git("tag main-light && git tag -a -m note main-annotated");
    rig.seed.git("push -q origin main side --tags");
    rig.local.git("config remote.origin.fetch '+refs/heads/main:refs/remotes/origin/main'");

    TempDir copy;
    ASSERT_EQ(run_in(copy.path(), fmt::format("cp -a {} work", single_quoted(rig.local.path_text()))).status, 0);
    ASSERT_EQ(run_in(copy.path() / "work", "git fetch -q origin").status, 0);
    const std::string git_tags = run_in(copy.path() / "work", "git tag -l").output;
    ASSERT_EQ(git_tags, "main-annotated\nmain-light\n");

    EXPECT_EQ(chain_or_ok(fetch_remote(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(rig.local.git("tag -l"), git_tags);
    EXPECT_EQ(rig.local.git("rev-parse main-annotated"), run_in(copy.path() / "work", "git rev-parse main-annotated").output);

    // --no-tags and --tags as the remote's tagopt.
    rig.local.git("tag -d main-light main-annotated");
    rig.local.git("config remote.origin.tagopt --no-tags");
    EXPECT_EQ(chain_or_ok(fetch_remote(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(rig.local.git("tag -l"), "");
    rig.local.git("config remote.origin.tagopt --tags");
    EXPECT_EQ(chain_or_ok(fetch_remote(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(rig.local.git("tag -l"), "main-annotated\nmain-light\nside-annotated\nside-light\n");
}

// The checkout that failed half way: upstream changes a.txt and b.txt and turns folder dd/ into a
// file while dd/ holds an untracked file; or the index is locked. git refuses both up front.
TEST(LocalRemote, PullThatCannotCheckOutChangesNoFile) {
    struct Case {
        const char* name;
        const char* setup;
        const char* failure;
    };
    const Case cases[] = {
        {"untracked file in a folder that becomes a file", "echo mine > dd/untracked",
         "cannot pull over local changes: untracked working tree file dd/untracked would be removed"},
        {"ignored file there too", "echo dd/junk > .git/info/exclude && echo junk > dd/junk",
         "cannot pull over local changes: untracked working tree file dd/junk would be removed"},
        {"index locked", "touch .git/index.lock", "index.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteTrio rig;
        rig.seed.write("b.txt", "b\n");
        rig.seed.write("dd/f", "tracked\n");
        rig.seed.git("add -A && git commit -q -m folder && git push -q origin main");
        rig.local.git("pull -q --ff-only");
        rig.seed.write("a.txt", "upstream a\n");
        rig.seed.write("b.txt", "upstream b\n");
        rig.seed.git("rm -q -r dd");
        rig.seed.write("dd", "now a file\n");
        rig.seed.git("add -A && git commit -q -m 'folder to file' && git push -q origin main");
        ASSERT_EQ(run_in(rig.local.path(), c.setup).status, 0);

        TempDir copy;
        ASSERT_EQ(run_in(copy.path(), fmt::format("cp -a {} work", single_quoted(rig.local.path_text()))).status, 0);
        EXPECT_NE(run_in(copy.path() / "work", "git pull -q --ff-only 2>/dev/null").status, 0);

        const std::string head = rev(rig.local, "HEAD");
        const std::string status = rig.local.git_result("status --porcelain --ignored").output;
        const std::string failure = chain_or_ok(pull_fast_forward(rig.local.path(), std::nullopt));
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(rev(rig.local, "HEAD"), head);
        EXPECT_EQ(rig.local.read("a.txt"), "one\n");
        EXPECT_EQ(rig.local.read("b.txt"), "b\n");
        EXPECT_EQ(rig.local.read("dd/f"), "tracked\n");
        EXPECT_EQ(rig.local.git_result("status --porcelain --ignored").output, status);

        // Once the way is clear the same pull goes through, as git's does.
        ASSERT_EQ(run_in(rig.local.path(), "rm -rf dd/untracked dd/junk .git/index.lock").status, 0);
        EXPECT_EQ(chain_or_ok(pull_fast_forward(rig.local.path(), std::nullopt)), "ok");
        EXPECT_EQ(rig.local.read("dd"), "now a file\n");
        EXPECT_EQ(rig.local.read("b.txt"), "upstream b\n");
        EXPECT_EQ(rig.local.git("status --porcelain"), "");
    }
}

std::size_t bytes_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Fetches and pulls give back what they take, however many branches the configuration tracks
// (libgit2's remote lookups and upstream reads lost about a megabyte each time).
TEST(LocalRemote, RepeatedFetchesDoNotGrowMemory) {
    RemoteTrio rig;
    ASSERT_EQ(run_in(rig.local.path(), "for i in $(seq 1 60); do git branch -q b$i && "
                                       "git config branch.b$i.remote origin && "
                                       "git config branch.b$i.merge refs/heads/main; done")
                  .status,
              0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(chain_or_ok(pull_fast_forward(rig.local.path(), std::nullopt)), "ok");
    const std::size_t before = bytes_in_use();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(chain_or_ok(fetch_remote(rig.local.path(), std::nullopt)), "ok");
        ASSERT_EQ(chain_or_ok(pull_fast_forward(rig.local.path(), std::nullopt)), "ok");
        ASSERT_EQ(chain_or_ok(push_current_branch(rig.local.path(), std::nullopt)), "ok");
    }
    EXPECT_LT(bytes_in_use(), before + 256 * 1024);
}

}  // namespace
