// What a fetch (alone or as the first step of a pull) writes and refuses, compared with git fetch and
// git pull run on a copy of the same clone: tag following, pruning, checked-out branches, the remote
// a pull fetches from, and a server that sends too little.
#include "git/shell_quote.hpp"
#include "support/chain_outcome.hpp"
#include "support/lying_upload_pack.hpp"
#include "support/remote_trio.hpp"
#include "support/temp_repo.hpp"
#include "transport/remote_ops.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

using namespace tarvel;
using namespace tarvel::testing;

namespace {

// Every reference with what it points at (symbolic ones by name), and FETCH_HEAD.
std::string refs_of(const std::filesystem::path& repo) {
    return run_in(repo, "git for-each-ref --format='%(refname) %(objectname) %(symref)'").output;
}

std::string fetch_head_of(const std::filesystem::path& repo) {
    return run_in(repo, "cat \"$(git rev-parse --git-dir)/FETCH_HEAD\" 2>/dev/null").output;
}

std::string head_of(const std::filesystem::path& repo) { return trimmed(run_in(repo, "git rev-parse HEAD").output); }

// A copy of `repo` beside it, for git to do the same operation on.
class Twin {
public:
    explicit Twin(const TempRepo& repo) {
        run_in(dir_.path(), fmt::format("cp -a {} twin", single_quoted(repo.path_text())));
    }
    std::filesystem::path path() const { return dir_.path() / "twin"; }
    // Runs `command` in the copy; its error output is captured with the standard output.
    CommandResult run(const std::string& command) const { return run_in(path(), command + " 2>&1"); }

private:
    TempDir dir_;
};

// The fetch and the pull, each with the git command that does the same.
struct Operation {
    const char* name;
    std::function<std::string(const std::filesystem::path&)> run;
    const char* git;
};
const Operation operations[] = {
    {"fetch", [](const std::filesystem::path& repo) { return chain_or_ok(fetch_remote(repo, std::nullopt)); },
     "git fetch -q"},
    {"pull", [](const std::filesystem::path& repo) { return chain_or_ok(pull_fast_forward(repo, std::nullopt)); },
     "git pull -q --ff-only"},
};

TEST(FetchRules, FollowsTagsAsGitDoes) {
    struct Case {
        const char* name;
        const char* remote_work;  // run in the seed, which pushes to the remote
        const char* local_setup;  // run in the clone first
        const char* tags;  // what refs/tags holds afterwards
    };
    const Case cases[] = {
        {"annotated tag on a commit the clone has", "git tag -a v1.0 -m 'release 1.0' main && git push -q origin v1.0",
         "true", "refs/tags/v1.0\n"},
        {"annotated tag on a new commit",
         "git commit -q --allow-empty -m two && git tag -a v2.0 -m two && git push -q origin main v2.0", "true",
         "refs/tags/v2.0\n"},
        {"lightweight tag on a commit the clone has", "git tag light main && git push -q origin light", "true",
         "refs/tags/light\n"},
        {"tag on a commit not fetched",
         "git commit -q --allow-empty -m side && git tag -a off -m off && git push -q origin off && "
         "git reset -q --hard HEAD~1",
         "true", ""},
        {"no tags wanted", "git tag -a v1.0 -m 'release 1.0' main && git push -q origin v1.0",
         "git config remote.origin.tagopt --no-tags", ""},
    };
    for (const Operation& operation : operations) {
        for (const Case& c : cases) {
            if (&operation != operations && &c != cases) continue;  // a pull fetches as a fetch does
            SCOPED_TRACE(fmt::format("{}: {}", operation.name, c.name));
            RemoteTrio rig;
            ASSERT_EQ(run_in(rig.seed.path(), c.remote_work).status, 0);
            ASSERT_EQ(run_in(rig.local.path(), c.local_setup).status, 0);
            const Twin twin(rig.local);
            for (int round = 0; round < 2; ++round) {  // a second run changes nothing
                EXPECT_EQ(operation.run(rig.local.path()), "ok");
                EXPECT_EQ(twin.run(operation.git).output, "");
                EXPECT_EQ(refs_of(rig.local.path()), refs_of(twin.path()));
            }
            EXPECT_EQ(run_in(rig.local.path(), "git for-each-ref --format='%(refname)' refs/tags").output, c.tags);
            EXPECT_EQ(run_in(rig.local.path(), "git fsck --no-dangling 2>&1").output, "");
        }
    }
}

TEST(FetchRules, PruneKeepsSymbolicReferences) {
    for (const Operation& operation : operations) {
        for (const char* setting : {"fetch.prune", "remote.origin.prune"}) {
            if (&operation != operations && std::string_view(setting) != "fetch.prune") continue;
            SCOPED_TRACE(fmt::format("{} with {}", operation.name, setting));
            RemoteTrio rig;
            rig.seed.git("push -q origin main:gone");
            rig.local.git("fetch -q");
            rig.local.git("remote set-head origin main");
            rig.local.git(fmt::format("config {} true", setting));
            rig.seed.git("push -q origin :gone");
            rig.advance_remote("a.txt", "two\n");
            const Twin twin(rig.local);
            EXPECT_EQ(operation.run(rig.local.path()), "ok");
            EXPECT_EQ(twin.run(operation.git).status, 0);
            EXPECT_EQ(refs_of(rig.local.path()), refs_of(twin.path()));
            EXPECT_EQ(rig.local.git_result("rev-parse --verify -q origin").status, 0);
            EXPECT_EQ(rig.local.git_result("rev-parse --verify -q refs/remotes/origin/gone").status, 1);
        }
    }
}

TEST(FetchRules, RefusesToMoveACheckedOutBranch) {
    struct Case {
        const char* name;
        const char* setup;  // run in the clone
        const char* branch;  // the branch refused
        const char* holder;  // where it is checked out, under the clone's folder
    };
    const Case cases[] = {
        {"checked out here", "git config --replace-all remote.origin.fetch '+refs/heads/*:refs/heads/*'",
         "refs/heads/main", ""},
        {"checked out in a linked worktree",
         "git worktree add -q wt -b side && git config --add remote.origin.fetch '+refs/heads/main:refs/heads/side'",
         "refs/heads/side", "/wt"},
        {"rebased in a linked worktree",
         "git worktree add -q wt -b side && git -C wt commit -q --allow-empty -m mine && "
         "git -C wt -c core.editor=true rebase -q -x false HEAD~1 >/dev/null 2>&1; "
         "git config --add remote.origin.fetch '+refs/heads/main:refs/heads/side'",
         "refs/heads/side", "/wt"},
    };
    for (const Operation& operation : operations) {
        for (const Case& c : cases) {
            if (&operation != operations && &c != cases) continue;  // a pull fetches as a fetch does
            SCOPED_TRACE(fmt::format("{}: {}", operation.name, c.name));
            RemoteTrio rig;
            ASSERT_EQ(run_in(rig.local.path(), c.setup).status, 0);
            rig.advance_remote("a.txt", "two\n");
            const Twin twin(rig.local);
            const std::string refs = refs_of(rig.local.path());
            const std::string fetch_head = fetch_head_of(rig.local.path());
            const std::string refusal = fmt::format("refusing to fetch into branch '{}' checked out at '{}{}'",
                                                    c.branch, rig.local.path_text(), c.holder);
            EXPECT_EQ(operation.run(rig.local.path()), "git fetch origin: " + refusal);
            EXPECT_EQ(refs_of(rig.local.path()), refs);
            EXPECT_EQ(fetch_head_of(rig.local.path()), fetch_head);
            EXPECT_EQ(rig.local.read("a.txt"), "one\n");
            // git says the same in the copy, whose linked worktree is still the clone's.
            const CommandResult git = twin.run("git fetch -q");
            EXPECT_NE(git.status, 0);
            const std::string holder = *c.holder ? rig.local.path_text() + c.holder : twin.path().string();
            EXPECT_EQ(git.output,
                      fmt::format("fatal: refusing to fetch into branch '{}' checked out at '{}'\n", c.branch, holder));
        }
    }

    // A bare mirror has no branch checked out: it takes the remote's branches as they are.
    RemoteTrio rig;
    TempRepo mirror(true);
    mirror.git("remote add origin " + single_quoted(rig.bare().path_text()));
    mirror.git("config remote.origin.fetch '+refs/heads/*:refs/heads/*'");
    const std::string id = rig.advance_remote("a.txt", "two\n");
    EXPECT_EQ(chain_or_ok(fetch_remote(mirror.path(), std::nullopt)), "ok");
    EXPECT_EQ(trimmed(mirror.git("rev-parse main")), id);
}

// A FETCH_HEAD that cannot be written (here a folder in its place) fails the fetch before any
// reference moves, so a pull never goes on from what an earlier fetch left there.
TEST(FetchRules, NothingMovesWhenFetchHeadCannotBeWritten) {
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        RemoteTrio rig;
        rig.advance_remote("a.txt", "two\n");
        rig.local.git("tag -a v1 -m v1 HEAD");
        std::filesystem::remove(rig.local.path() / ".git/FETCH_HEAD");
        std::filesystem::create_directory(rig.local.path() / ".git/FETCH_HEAD");
        const Twin twin(rig.local);
        const std::string refs = refs_of(rig.local.path());
        EXPECT_EQ(operation.run(rig.local.path()), "git fetch origin: cannot open '.git/FETCH_HEAD': Is a directory");
        EXPECT_EQ(refs_of(rig.local.path()), refs);
        EXPECT_EQ(rig.local.read("a.txt"), "one\n");
        const CommandResult git = twin.run(operation.git);
        EXPECT_NE(git.status, 0);
        EXPECT_EQ(git.output, "error: cannot open '.git/FETCH_HEAD': Is a directory\n");
        EXPECT_EQ(refs_of(twin.path()), refs);
    }

    // In a bare repository git names it from the repository's own folder.
    RemoteTrio rig;
    TempRepo mirror(true);
    mirror.git("remote add origin " + single_quoted(rig.bare().path_text()));
    std::filesystem::create_directory(mirror.path() / "FETCH_HEAD");
    EXPECT_EQ(chain_or_ok(fetch_remote(mirror.path(), std::nullopt)),
              "git fetch origin: cannot open 'FETCH_HEAD': Is a directory");
    EXPECT_EQ(refs_of(mirror.path()), "");
}

// A negative refspec leaves the remote references it names alone, as git does: not fetched, not
// pruned, not in FETCH_HEAD; tags are still followed, and a push still moves the remote-tracking
// branch.
TEST(FetchRules, NegativeRefspecsLeaveOutWhatTheyName) {
    struct Case {
        const char* name;
        const char* setup;  // run in the clone
    };
    const Case cases[] = {
        {"one branch", "git config --add remote.origin.fetch ^refs/heads/skip"},
        {"a pattern", "git config --add remote.origin.fetch '^refs/heads/wip/*'"},
        {"before the positive one",
         "git config --unset-all remote.origin.fetch && git config --add remote.origin.fetch ^refs/heads/skip && "
         "git config --add remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'"},
        {"a tag it names is still followed", "git config --add remote.origin.fetch ^refs/tags/v2"},
        {"with pruning", "git config --add remote.origin.fetch ^refs/heads/skip && git config fetch.prune true && "
                         "git update-ref refs/remotes/origin/skip HEAD"},
    };
    for (const Operation& operation : operations) {
        for (const Case& c : cases) {
            if (&operation != operations && &c != cases) continue;  // a pull fetches as a fetch does
            SCOPED_TRACE(fmt::format("{}: {}", operation.name, c.name));
            RemoteTrio rig;
            ASSERT_EQ(run_in(rig.local.path(), c.setup).status, 0);
            ASSERT_EQ(run_in(rig.seed.path(), "git commit -q --allow-empty -m two && git tag -a v2 -m two && "
                                              "git push -q origin main main:skip main:wip/a main:keep v2")
                          .status,
                      0);
            const Twin twin(rig.local);
            EXPECT_EQ(operation.run(rig.local.path()), "ok");
            EXPECT_EQ(twin.run(operation.git).output, "");
            EXPECT_EQ(refs_of(rig.local.path()), refs_of(twin.path()));
            EXPECT_EQ(fetch_head_of(rig.local.path()), fetch_head_of(twin.path()));
            EXPECT_EQ(head_of(rig.local.path()), head_of(twin.path()));
            EXPECT_NE(refs_of(rig.local.path()).find("refs/remotes/origin/keep"), std::string::npos);
        }
    }

    // A push of a branch a negative refspec leaves out.
    RemoteTrio rig;
    rig.local.git("config --add remote.origin.fetch ^refs/heads/skip");
    rig.local.git("checkout -q -b skip");
    rig.local.git("commit -q --allow-empty -m mine");
    const Twin twin(rig.local);
    EXPECT_EQ(chain_or_ok(push_current_branch(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(trimmed(rig.remote_rev("skip")), head_of(rig.local.path()));
    EXPECT_EQ(twin.run("git push -q origin skip").status, 0);
    EXPECT_EQ(refs_of(rig.local.path()), refs_of(twin.path()));
}

// With several url lines git fetches from the first alone.
TEST(FetchRules, FetchesFromTheFirstUrl) {
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        RemoteTrio rig;
        TempRepo elsewhere(true);
        elsewhere.git("fetch -q " + single_quoted(rig.bare().path_text()) + " main:main");
        rig.local.git("config --add remote.origin.url " + single_quoted(elsewhere.path_text()));
        const std::string id = rig.advance_remote("a.txt", "two\n");
        const Twin twin(rig.local);
        EXPECT_EQ(operation.run(rig.local.path()), "ok");
        EXPECT_EQ(twin.run(operation.git).output, "");
        EXPECT_EQ(trimmed(rig.local.git("rev-parse origin/main")), id);
        EXPECT_EQ(refs_of(rig.local.path()), refs_of(twin.path()));
        EXPECT_EQ(fetch_head_of(rig.local.path()), fetch_head_of(twin.path()));
    }
}

TEST(FetchRules, PullFetchesFromTheUpstreamsOwnRemote) {
    // A fork layout: origin is the user's fork, main merges from upstream.
    RemoteTrio rig;
    TempRepo fork(true);
    fork.git("fetch -q " + single_quoted(rig.bare().path_text()) + " main:main");
    rig.local.git("remote rename origin upstream");
    rig.local.git("remote add origin " + single_quoted(fork.path_text()));
    rig.local.git("fetch -q origin");
    const std::string id = rig.advance_remote("b.txt", "upstream work\n");
    const std::string fork_main = trimmed(rig.local.git("rev-parse origin/main"));
    const Twin twin(rig.local);
    EXPECT_EQ(chain_or_ok(pull_fast_forward(rig.local.path(), std::nullopt)), "ok");
    EXPECT_EQ(twin.run("git pull -q --ff-only").output, "");
    EXPECT_EQ(head_of(rig.local.path()), id);
    EXPECT_EQ(head_of(twin.path()), id);
    EXPECT_EQ(rig.local.read("b.txt"), "upstream work\n");
    EXPECT_EQ(trimmed(rig.local.git("rev-parse origin/main")), fork_main);
    EXPECT_EQ(refs_of(rig.local.path()), refs_of(twin.path()));
}

// A pull takes what the fetch brought for the merge ref, as git pull takes FETCH_HEAD, and follows
// the pull settings where they come to a fast-forward.
TEST(FetchRules, PullFastForwardsWhereGitPullDoes) {
    struct Case {
        const char* name;
        const char* setup;  // run in the clone
    };
    const Case cases[] = {
        {"merge ref that no refspec maps",
         "git config --replace-all remote.origin.fetch '+refs/heads/feature/*:refs/remotes/origin/feature/*'"},
        {"short merge name", "git config branch.main.merge main"},
        {"pull.ff=only", "git config pull.ff only"},
        {"pull.ff=true", "git config pull.ff true"},
        {"pull.rebase with nothing of one's own", "git config pull.rebase true"},
        {"branch.main.rebase over pull.rebase", "git config pull.rebase false && git config branch.main.rebase merges"},
        {"rebase over pull.ff=false", "git config pull.ff false && git config pull.rebase true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteTrio rig;
        ASSERT_EQ(run_in(rig.local.path(), c.setup).status, 0);
        const std::string id = rig.advance_remote("b.txt", "upstream work\n");
        const Twin twin(rig.local);
        EXPECT_EQ(chain_or_ok(pull_fast_forward(rig.local.path(), std::nullopt)), "ok");
        EXPECT_EQ(twin.run("git pull -q").output, "");
        EXPECT_EQ(head_of(rig.local.path()), id);
        EXPECT_EQ(head_of(twin.path()), id);
        EXPECT_EQ(rig.local.read("b.txt"), "upstream work\n");
        EXPECT_EQ(refs_of(rig.local.path()), refs_of(twin.path()));
        EXPECT_EQ(fetch_head_of(rig.local.path()), fetch_head_of(twin.path()));
    }
}

// Where git pull would merge or rebase, the fetch is done and the branch stays, with a refusal that
// names the setting.
TEST(FetchRules, PullRefusesWhatIsNoFastForward) {
    struct Case {
        const char* name;
        const char* setup;  // run in the clone
        bool diverged;      // the clone has a commit of its own
        const char* failure;
    };
    const Case cases[] = {
        {"pull.ff=false", "git config pull.ff false", false,
         "pull.ff=false asks for a merge commit, and Tarvel only fast-forwards: nothing was pulled; pull with git "
         "pull"},
        {"pull.ff=false, diverged", "git config pull.ff false", true,
         "pull.ff=false asks for a merge commit, and Tarvel only fast-forwards: nothing was pulled; pull with git "
         "pull"},
        {"pull.rebase, diverged", "git config pull.rebase true", true,
         "pull.rebase=true asks to rebase, and Tarvel only fast-forwards: nothing was pulled; pull with git pull"},
        {"branch.main.rebase, diverged", "git config branch.main.rebase interactive", true,
         "branch.main.rebase=interactive asks to rebase, and Tarvel only fast-forwards: nothing was pulled; pull "
         "with git pull"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteTrio rig;
        ASSERT_EQ(run_in(rig.local.path(), c.setup).status, 0);
        if (c.diverged) rig.local.commit_file("mine.txt", "mine\n", "mine");
        const std::string id = rig.advance_remote("b.txt", "upstream work\n");
        const std::string head = head_of(rig.local.path());
        const Twin twin(rig.local);
        EXPECT_EQ(chain_or_ok(pull_fast_forward(rig.local.path(), std::nullopt)), c.failure);
        EXPECT_EQ(head_of(rig.local.path()), head);
        EXPECT_EQ(trimmed(rig.local.git("rev-parse origin/main")), id);
        // git merged or rebased: its new HEAD is neither the old one nor the fetched one.
        if (std::string_view(c.name).find("interactive") != std::string_view::npos) continue;
        EXPECT_EQ(twin.run("git -c core.editor=true pull -q").status, 0);
        EXPECT_NE(head_of(twin.path()), head);
        EXPECT_NE(head_of(twin.path()), id);
        EXPECT_EQ(trimmed(run_in(twin.path(), "git rev-parse origin/main").output), id);
    }
}

TEST(FetchRules, PullFailsWhenTheMergeRefWasNotFetched) {
    struct Case {
        const char* name;
        const char* setup;  // run in the clone, after the seed pushed feat
        std::optional<std::string> requested;
        const char* git;
        const char* failure;
    };
    const Case cases[] = {
        {"upstream branch deleted on the remote", "git checkout -q -b feat --track origin/feat", std::nullopt,
         "git pull -q --ff-only",
         "Your configuration specifies to merge with the ref 'refs/heads/feat' from the remote, but no such ref was "
         "fetched."},
        {"remote that is not the branch's",
         "git checkout -q -b feat --track origin/feat && git remote add other \"$(git remote get-url origin)\"",
         std::string("other"), "git pull -q --ff-only other",
         "You asked to pull from the remote 'other', but did not specify a branch. Because this is not the default "
         "configured remote for your current branch, you must specify a branch on the command line."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteTrio rig;
        rig.seed.git("push -q origin main:feat");
        rig.local.git("fetch -q");
        ASSERT_EQ(run_in(rig.local.path(), c.setup).status, 0);
        rig.seed.git("push -q origin :feat");
        const Twin twin(rig.local);
        const std::string head = head_of(rig.local.path());
        EXPECT_EQ(chain_or_ok(pull_fast_forward(rig.local.path(), c.requested)), c.failure);
        EXPECT_EQ(head_of(rig.local.path()), head);
        const CommandResult git = twin.run(c.git);
        EXPECT_NE(git.status, 0);
        std::string said = trimmed(git.output);
        std::replace(said.begin(), said.end(), '\n', ' ');
        EXPECT_EQ(said, c.failure);
        EXPECT_EQ(refs_of(rig.local.path()), refs_of(twin.path()));
    }
}

TEST(FetchRules, WritesNothingWhenTheServerSendsTooLittle) {
    struct Case {
        const char* name;
        const char* objects;  // what the lying server sends, listed in the remote
    };
    const Case cases[] = {
        {"the tip without its tree", "git rev-parse main"},
        {"the tip and its tree without its parent", "git rev-list --objects main~1..main | cut -d' ' -f1"},
    };
    for (const Operation& operation : operations) {
        for (const Case& c : cases) {
            if (&operation != operations && &c != cases) continue;  // a pull fetches as a fetch does
            SCOPED_TRACE(fmt::format("{}: {}", operation.name, c.name));
            RemoteTrio rig;
            rig.advance_remote("b.txt", "first\n");
            const std::string tip = rig.advance_remote("c/d.txt", "second\n");
            std::vector<std::string> objects;
            std::istringstream listed(run_in(rig.remote(), c.objects).output);
            for (std::string line; std::getline(listed, line);) objects.push_back(line);
            const Twin twin(rig.local);
            const std::string refs = refs_of(rig.local.path());
            const std::string fetch_head = fetch_head_of(rig.local.path());
            {
                const LyingUploadPack liar(objects);
                const std::string failure = operation.run(rig.local.path());
                EXPECT_TRUE(failure.starts_with(
                    fmt::format("git fetch origin: {} did not send all necessary objects: ", rig.remote().string())))
                    << failure;
                EXPECT_EQ(refs_of(rig.local.path()), refs);
                EXPECT_EQ(fetch_head_of(rig.local.path()), fetch_head);
                EXPECT_EQ(head_of(rig.local.path()), head_of(twin.path()));
                const CommandResult git = twin.run(liar.env() + " git fetch -q");
                EXPECT_NE(git.status, 0);
                EXPECT_NE(
                    git.output.find(fmt::format("error: {} did not send all necessary objects", rig.remote().string())),
                    std::string::npos)
                    << git.output;
            }
            // An honest server afterwards: the fetch completes the history and nothing is broken.
            EXPECT_EQ(operation.run(rig.local.path()), "ok");
            EXPECT_EQ(trimmed(rig.local.git("rev-parse refs/remotes/origin/main")), tip);
            EXPECT_EQ(run_in(rig.local.path(), "git fsck --no-dangling 2>&1").output, "");
        }
    }
}

}  // namespace
