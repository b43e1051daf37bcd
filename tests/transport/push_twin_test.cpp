// Push of the current branch compared with `git push` on a twin: a folder holding a work tree and
// the bare remotes it reaches by relative paths, copied whole, so git pushes the copy exactly as
// the program pushes the original. Afterwards every remote's references, the work tree's
// remote-tracking branches and what the pre-push hook was given must agree.
#include "git/shell_quote.hpp"
#include "support/chain_outcome.hpp"
#include "support/temp_repo.hpp"
#include "transport/remote_ops.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

using namespace tarvel;
using namespace tarvel::testing;

namespace {

constexpr const char* remotes[] = {"origin", "fork", "other"};

// The folder: origin.git, fork.git and other.git, each holding the first commit on main, and
// work/ on main tracking origin/main, with one commit not pushed anywhere.
class Layout {
public:
    Layout() {
        for (const char* remote : remotes) sh(fmt::format("git init -q --bare -b main {}.git", remote));
        sh("git init -q -b main work");
        for (const char* remote : remotes) work(fmt::format("git remote add {0} ../{0}.git", remote));
        work("git commit -q --allow-empty -m first");
        for (const char* remote : remotes) work(fmt::format("git push -q {} main", remote));
        work("git branch -q -u origin/main && git commit -q --allow-empty -m second");
    }

    const std::filesystem::path& top() const { return top_.path(); }
    std::filesystem::path work_tree() const { return top() / "work"; }

    void sh(const std::string& command) const { ASSERT_EQ(run_in(top(), command).status, 0) << command; }
    void work(const std::string& command) const { ASSERT_EQ(run_in(work_tree(), command).status, 0) << command; }

    // A copy of the whole folder in `into`.
    void copy_to(const TempDir& into) const {
        ASSERT_EQ(run_in(into.path(), fmt::format("cp -a {}/. .", single_quoted(top().string()))).status, 0);
    }

private:
    TempDir top_;
};

// Everything a push may have changed under `top`, and what the pre-push hook wrote to the log.
std::string pushed_state(const std::filesystem::path& top) {
    std::string state;
    for (const char* remote : remotes)
        state += fmt::format("{}: {}", remote,
                             run_in(top / fmt::format("{}.git", remote), "git for-each-ref --format='%(refname) %(objectname)'").output);
    state += "tracking: " + run_in(top / "work", "git for-each-ref --format='%(refname) %(objectname)' refs/remotes").output;
    state += "hook: " + run_in(top, "cat hook.log 2>/dev/null").output;
    state += "upstreams: " + run_in(top / "work", "git config --get-regexp '^branch[.]'").output;
    return state;
}

struct Case {
    const char* name;
    std::string setup;                   // run in work/ first
    std::optional<std::string> remote;   // a remote named by the caller (git push <remote>)
    const char* pushed;                  // "<remote> <ref>" that must now hold the new commit
    const char* tracking;                // the remote-tracking branch that must follow it, or ""
};

void push_like_git(const Case& c) {
    SCOPED_TRACE(c.name);
    Layout layout;
    layout.work(c.setup);
    TempDir twin;
    layout.copy_to(twin);
    const std::string git_push = fmt::format("git push -q {} 2>&1", c.remote.value_or(""));
    const CommandResult by_git = run_in(twin.path() / "work", git_push);
    ASSERT_EQ(by_git.status, 0) << by_git.output;

    EXPECT_EQ(chain_or_ok(push_current_branch(layout.work_tree(), c.remote)), "ok");
    EXPECT_EQ(pushed_state(layout.top()), pushed_state(twin.path()));

    const std::string head = trimmed(run_in(layout.work_tree(), "git rev-parse HEAD").output);
    const std::string where(c.pushed);
    const std::string remote = where.substr(0, where.find(' '));
    const std::string ref = where.substr(where.find(' ') + 1);
    EXPECT_EQ(trimmed(run_in(layout.top() / (remote + ".git"), "git rev-parse " + ref).output), head);
    if (std::string_view(c.tracking).empty()) return;
    EXPECT_EQ(trimmed(run_in(layout.work_tree(), std::string("git rev-parse ") + c.tracking).output), head);
}

// With origin the project and a fork to push to, work goes to the fork; a push refspec names the
// branch it goes to on the remote, and the remote-tracking branch that follows is the one the
// fetch refspec maps it to.
TEST(PushTwin, GoesWhereGitPushes) {
    const Case cases[] = {
        {"remote.pushDefault", "git config remote.pushDefault fork", std::nullopt, "fork main",
         "refs/remotes/fork/main"},
        {"pushRemote over pushDefault", "git config remote.pushDefault other && git config branch.main.pushRemote fork",
         std::nullopt, "fork main", "refs/remotes/fork/main"},
        {"a named remote over both", "git config remote.pushDefault fork && git config branch.main.pushRemote fork",
         std::string("other"), "other main", "refs/remotes/other/main"},
        {"pattern push refspec", "git config remote.origin.push 'refs/heads/*:refs/heads/wip/*'", std::nullopt,
         "origin wip/main", "refs/remotes/origin/wip/main"},
        {"short names in the push refspec", "git config remote.origin.push main:wip/main", std::nullopt,
         "origin wip/main", "refs/remotes/origin/wip/main"},
        {"HEAD as the source", "git config remote.origin.push HEAD:refs/heads/review/main", std::nullopt,
         "origin review/main", "refs/remotes/origin/review/main"},
        {"fetch refspec that does not map the destination",
         "git config remote.origin.fetch '+refs/heads/main:refs/remotes/origin/main' && "
         "git config remote.origin.push 'refs/heads/*:refs/heads/wip/*'",
         std::nullopt, "origin wip/main", ""},
        {"push refspec of the fork", "git config remote.pushDefault fork && git config remote.fork.push 'refs/heads/*:refs/heads/wip/*'",
         std::nullopt, "fork wip/main", "refs/remotes/fork/wip/main"},
    };
    for (const Case& c : cases) push_like_git(c);
}

// Several url or pushurl lines: git pushes to each in turn (the pushurls when there are any).
TEST(PushTwin, PushesToEveryUrlAsGitDoes) {
    const Case cases[] = {
        {"two urls", "git config --add remote.origin.url ../fork.git", std::nullopt, "fork main",
         "refs/remotes/origin/main"},
        {"two pushurls",
         "git config remote.origin.pushurl ../fork.git && git config --add remote.origin.pushurl ../other.git",
         std::nullopt, "other main", "refs/remotes/origin/main"},
        {"each url through pushInsteadOf",
         "git config --add remote.origin.url ../fork.git && git config url.../other.git.pushInsteadOf ../fork.git",
         std::nullopt, "other main", "refs/remotes/origin/main"},
    };
    for (const Case& c : cases) push_like_git(c);

    // One URL refuses: the others are pushed all the same, and the failure says what happened where.
    Layout layout;
    layout.work("git config --add remote.origin.url ../fork.git && git config --add remote.origin.url ../other.git");
    layout.sh("git -C other.git commit-tree -m elsewhere $(git -C other.git rev-parse main^{tree}) > id && "
              "git -C other.git update-ref refs/heads/main $(cat id)");
    TempDir twin;
    layout.copy_to(twin);
    EXPECT_NE(run_in(twin.path() / "work", "git push -q 2>/dev/null").status, 0);
    const std::string outcome = chain_or_ok(push_current_branch(layout.work_tree(), std::nullopt));
    EXPECT_TRUE(outcome.starts_with("git push origin main: ../origin.git: pushed; ../fork.git: pushed; ../other.git: "))
        << outcome;
    EXPECT_TRUE(outcome.ends_with("code=NotFastForward (-11)")) << outcome;
    EXPECT_EQ(pushed_state(layout.top()), pushed_state(twin.path()));
}

// push.default and push.autoSetupRemote, for a remote without push refspecs.
TEST(PushTwin, FollowsThePushSettingsAsGitDoes) {
    const std::string topic_on_main = "git checkout -q -b topic && git branch -q -u origin/main";
    const std::string lone = "git checkout -q -b lone --no-track";
    const Case cases[] = {
        {"current", topic_on_main + " && git config push.default current", std::nullopt, "origin topic",
         "refs/remotes/origin/topic"},
        {"upstream", topic_on_main + " && git config push.default upstream", std::nullopt, "origin main",
         "refs/remotes/origin/main"},
        {"upstream under its old name", topic_on_main + " && git config push.default tracking", std::nullopt,
         "origin main", "refs/remotes/origin/main"},
        {"simple to a remote that is not the upstream's", topic_on_main, std::string("fork"), "fork topic",
         "refs/remotes/fork/topic"},
        {"a push refspec over push.default",
         "git config push.default nothing && git config remote.origin.push refs/heads/main:refs/heads/main",
         std::nullopt, "origin main", "refs/remotes/origin/main"},
        {"autoSetupRemote", lone + " && git config push.autoSetupRemote true", std::nullopt, "origin lone",
         "refs/remotes/origin/lone"},
        {"autoSetupRemote with current",
         lone + " && git config push.autoSetupRemote true && git config push.default current",
         std::nullopt, "origin lone", "refs/remotes/origin/lone"},
        {"autoSetupRemote with upstream",
         lone + " && git config push.autoSetupRemote true && git config push.default upstream",
         std::nullopt, "origin lone", "refs/remotes/origin/lone"},
        {"autoSetupRemote to another remote", lone + " && git config push.autoSetupRemote true", std::string("fork"),
         "fork lone", "refs/remotes/fork/lone"},
        // The annotated tags on what the remote will hold go along; a lightweight one, one on a commit
        // not pushed and one the remote has by name stay.
        {"followTags",
         "git tag -a v2 -m two && git tag -a v1 -m one HEAD~1 && git tag light && git checkout -q -b side && "
         "git commit -q --allow-empty -m side && git tag -a unpushed -m side && git checkout -q main && "
         "git tag -a held -m mine && git push -q origin refs/tags/v1:refs/tags/held && git config push.followTags true",
         std::nullopt, "origin main", "refs/remotes/origin/main"},
        // Every branch the remote has one of the same name for; one it lacks stays.
        {"matching",
         "git branch -q topic && git push -q origin HEAD~1:refs/heads/topic && git branch -q lonely && "
         "git config push.default matching",
         std::nullopt, "origin topic", "refs/remotes/origin/topic"},
        {"followTags to two urls", "git tag -a v2 -m two && git config --add remote.origin.url ../fork.git && "
                                   "git config push.followTags true",
         std::nullopt, "fork main", "refs/remotes/origin/main"},
    };
    for (const Case& c : cases) push_like_git(c);
}

// Where git refuses, nothing is sent, in git's words; what Tarvel cannot push as git would is
// refused naming the setting.
TEST(PushTwin, RefusesWhereThePushSettingsSaySo) {
    struct Refusal {
        const char* name;
        std::string setup;  // run in work/ first
        std::optional<std::string> remote;
        std::string failure;  // after "git push <remote> <branch>: "
    };
    const std::string topic_on_main = "git checkout -q -b topic && git branch -q -u origin/main";
    const Refusal cases[] = {
        {"simple with an upstream of another name", topic_on_main, std::nullopt,
         "The upstream branch of your current branch does not match the name of your current branch. To push to "
         "the upstream branch on the remote, use git push origin HEAD:main; to push to the branch of the same name "
         "on the remote, use git push origin HEAD. To choose either option permanently, see push.default in 'git "
         "help config'."},
        {"simple, said so", topic_on_main + " && git config push.default simple", std::nullopt,
         "The upstream branch of your current branch does not match the name of your current branch. To push to "
         "the upstream branch on the remote, use git push origin HEAD:main; to push to the branch of the same name "
         "on the remote, use git push origin HEAD. To choose either option permanently, see push.default in 'git "
         "help config'."},
        {"upstream without one", "git checkout -q -b lone --no-track && git config push.default upstream", std::nullopt,
         "The current branch lone has no upstream branch. To push the current branch and set the remote as upstream, "
         "use git push --set-upstream origin lone. To have this happen automatically for branches without a tracking "
         "upstream, see 'push.autoSetupRemote' in 'git help config'."},
        {"upstream to another remote", topic_on_main + " && git config push.default upstream", std::string("fork"),
         "You are pushing to remote 'fork', which is not the upstream of your current branch 'topic', without "
         "telling me what to push to update which remote branch."},
        {"two upstreams", "git config --add branch.main.merge refs/heads/other", std::nullopt,
         "The current branch main has multiple upstream branches, refusing to push."},
        {"nothing", "git config push.default nothing", std::nullopt,
         "You didn't specify any refspecs to push, and push.default is \"nothing\"."},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.work(c.setup);
        TempDir twin;
        layout.copy_to(twin);
        const CommandResult by_git =
            run_in(twin.path() / "work", fmt::format("git push {} 2>&1", c.remote.value_or("")));
        EXPECT_NE(by_git.status, 0);
        // git says it over several lines; its first sentence is ours.
        std::string said;
        for (const char ch : by_git.output) {
            const bool space = std::isspace(static_cast<unsigned char>(ch)) != 0;
            if (!space) said += ch;
            else if (!said.empty() && said.back() != ' ') said += ' ';
        }
        const std::string first_sentence = c.failure.substr(0, c.failure.find('.'));
        EXPECT_TRUE(said.starts_with("fatal: " + first_sentence)) << by_git.output;
        const std::string before = pushed_state(layout.top());
        const std::string branch = trimmed(run_in(layout.work_tree(), "git branch --show-current").output);
        EXPECT_EQ(chain_or_ok(push_current_branch(layout.work_tree(), c.remote)),
                  fmt::format("git push {} {}: {}", c.remote.value_or("origin"), branch, c.failure));
        EXPECT_EQ(pushed_state(layout.top()), before);
        EXPECT_EQ(pushed_state(layout.top()), pushed_state(twin.path()));
    }

    // What git would push in full and Tarvel cannot: refused before anything is sent.
    const Refusal unsupported[] = {
        {"mirror", "git config remote.origin.mirror true", std::nullopt,
         "remote.origin.mirror is set: Tarvel pushes only the current branch, never a mirror; push with git push"},
    };
    for (const Refusal& c : unsupported) {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.work(c.setup);
        const std::string before = pushed_state(layout.top());
        EXPECT_EQ(chain_or_ok(push_current_branch(layout.work_tree(), c.remote)), "git push origin main: " + c.failure);
        EXPECT_EQ(pushed_state(layout.top()), before);
    }

    // push.default=matching with a branch the remote has further on: the others go all the same, as
    // git sends them, and the failure names the one refused.
    {
        Layout layout;
        layout.work("git branch -q old HEAD~1 && git push -q origin HEAD:refs/heads/old && "
                    "git config push.default matching");
        TempDir twin;
        layout.copy_to(twin);
        EXPECT_NE(run_in(twin.path() / "work", "git push -q 2>/dev/null").status, 0);
        EXPECT_EQ(chain_or_ok(push_current_branch(layout.work_tree(), std::nullopt)),
                  "git push origin main: failed to push some refs to '../origin.git': refs/heads/old rejected "
                  "(non-fast-forward)");
        EXPECT_EQ(pushed_state(layout.top()), pushed_state(twin.path()));
    }

    // With no upstream and push.default unset, the branch goes to the branch of the same name, where
    // git would ask for --set-upstream; its upstream stays unset.
    Layout layout;
    layout.work("git checkout -q -b lone --no-track");
    EXPECT_EQ(chain_or_ok(push_current_branch(layout.work_tree(), std::nullopt)), "ok");
    EXPECT_EQ(trimmed(run_in(layout.top() / "origin.git", "git rev-parse lone").output),
              trimmed(run_in(layout.work_tree(), "git rev-parse HEAD").output));
    EXPECT_EQ(run_in(layout.work_tree(), "git config branch.lone.merge").output, "");
}

// The pre-push hook is given what git gives it, in git's folder for it, and its refusal stops the
// push before anything is sent.
TEST(PushTwin, RunsThePrePushHookAsGitDoes) {
    const std::string logging = "printf '%s|%s\\n' \"$1\" \"$2\" >> ../hook.log && cat >> ../hook.log";
    const auto hook = [&](const std::string& folder, const std::string& body) {
        return fmt::format("mkdir -p {0} && printf '#!/bin/sh\\n%s\\n' {1} > {0}/pre-push && chmod +x {0}/pre-push",
                           folder, single_quoted(body));
    };
    const Case cases[] = {
        {"an update", hook(".git/hooks", logging), std::nullopt, "origin main", "refs/remotes/origin/main"},
        {"a new branch", hook(".git/hooks", logging) + " && git checkout -q -b topic && git config push.default current",
         std::nullopt, "origin topic",
         "refs/remotes/origin/topic"},
        {"push URL", hook(".git/hooks", logging) + " && git config remote.fork.pushurl ../other.git", std::string("fork"),
         "other main", "refs/remotes/fork/main"},
        {"core.hooksPath", hook("../shared-hooks", logging) + " && git config core.hooksPath ../shared-hooks",
         std::nullopt, "origin main", "refs/remotes/origin/main"},
        {"mapped by a push refspec",
         hook(".git/hooks", logging) + " && git config remote.origin.push 'refs/heads/*:refs/heads/wip/*'",
         std::nullopt, "origin wip/main", "refs/remotes/origin/wip/main"},
        // Nothing to send: git runs the hook all the same, with no line.
        {"up to date", "git push -q origin main && " + hook(".git/hooks", logging), std::nullopt, "origin main",
         "refs/remotes/origin/main"},
    };
    for (const Case& c : cases) push_like_git(c);

    // A branch the remote would refuse (not a fast-forward) is left out of the lines.
    Layout behind;
    behind.work("git push -q origin main && git reset -q --hard HEAD~1 && git commit -q --allow-empty -m other && " +
                hook(".git/hooks", logging));
    TempDir twin;
    behind.copy_to(twin);
    EXPECT_NE(run_in(twin.path() / "work", "git push -q 2>/dev/null").status, 0);
    EXPECT_NE(chain_or_ok(push_current_branch(behind.work_tree(), std::nullopt)), "ok");
    EXPECT_EQ(pushed_state(behind.top()), pushed_state(twin.path()));
}

TEST(PushTwin, ARefusingPrePushHookSendsNothing) {
    Layout layout;
    layout.work("printf '#!/bin/sh\\necho \"secret found in $2\" >&2\\nexit 3\\n' > .git/hooks/pre-push && "
                "chmod +x .git/hooks/pre-push");
    TempDir twin;
    layout.copy_to(twin);
    const CommandResult by_git = run_in(twin.path() / "work", "git push -q 2>&1");
    EXPECT_NE(by_git.status, 0);
    EXPECT_NE(by_git.output.find("secret found in ../origin.git"), std::string::npos) << by_git.output;

    const std::string before = pushed_state(layout.top());
    EXPECT_EQ(chain_or_ok(push_current_branch(layout.work_tree(), std::nullopt)),
              "git push origin main: the pre-push hook exited with status 3; nothing was pushed: "
              "secret found in ../origin.git");
    EXPECT_EQ(pushed_state(layout.top()), before);
    EXPECT_EQ(pushed_state(layout.top()), pushed_state(twin.path()));
    // Not even the objects went over.
    const std::string head = trimmed(run_in(layout.work_tree(), "git rev-parse HEAD").output);
    EXPECT_NE(run_in(layout.top() / "origin.git", "git cat-file -e " + head).status, 0);
}

}  // namespace
