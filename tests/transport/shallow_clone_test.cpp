// Fetch, pull and push in shallow clones made by git clone --depth, over the program's path
// transport, compared with what git does on a copy of the same clone.
#include "support/chain_outcome.hpp"
#include "support/shallow_clone.hpp"
#include "support/temp_repo.hpp"
#include "transport/remote_ops.hpp"
#include "transport/shallow_fetch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

using namespace tarvel;
using namespace tarvel::testing;

namespace {

struct ServerChange {
    const char* name;
    std::function<void(ShallowOrigin&)> change;
};

// What a fetch must bring, whatever the server's history looks like below the cut.
const ServerChange server_changes[] = {
    {"nothing new", [](ShallowOrigin&) {}},
    {"main moves on", [](ShallowOrigin& origin) { origin.commit("c7"); }},
    // The side branch's commits below the cut are not in the clone; a server that is not told the
    // cut takes them as there.
    {"a branch from below the cut is merged",
     [](ShallowOrigin& origin) {
         origin.git_and_push("merge -q --no-edit side");
         origin.commit("c7");
     }},
    {"a new branch starts below the cut", [](ShallowOrigin& origin) { origin.git_and_push("branch old HEAD~5"); }},
    {"a tag on a new commit",
     [](ShallowOrigin& origin) {
         origin.commit("c7");
         origin.git_and_push("tag -a -m release v1");
     }},
    // Followed in a second round, which must be told the cut too.
    {"a tag on a commit the clone has",
     [](ShallowOrigin& origin) { origin.git_and_push("tag -a -m release v1 main"); }},
};

struct CloneShape {
    int depth;
    CloneBranches branches;
};
// git clone --depth 1 as CI systems make it (main alone), and a deeper clone of every branch.
constexpr CloneShape clone_shapes[] = {{1, CloneBranches::Single}, {2, CloneBranches::All}};

TEST(ShallowClone, FetchBringsWhatGitFetchBrings) {
    for (const CloneShape shape : clone_shapes) {
        for (const ServerChange& c : server_changes) {
            const std::string name = fmt::format("{} (depth {}{})", c.name, shape.depth,
                                                 shape.branches == CloneBranches::Single ? ", main alone" : "");
            ShallowOrigin origin;
            TempDir folder;
            const auto clone = shallow_clone(origin.served().string(), folder.path(), shape.depth, shape.branches);
            c.change(origin);
            const auto twin = twin_of(clone, folder.path());
            ASSERT_EQ(run_in(twin, "git fetch -q origin").status, 0) << name;

            EXPECT_EQ(chain_or_ok(fetch_remote(clone, std::nullopt)), "ok") << name;
            EXPECT_EQ(shallow_state(clone), shallow_state(twin)) << name;
            EXPECT_EQ(fsck_failure(clone), "") << name;
        }
    }
}

TEST(ShallowClone, PullFastForwardsAsGitPullDoes) {
    struct Case {
        const char* name;
        std::function<void(ShallowOrigin&, const std::filesystem::path& clone)> setup;
        const char* outcome;
    };
    const Case cases[] = {
        {"fast-forward", [](ShallowOrigin& origin, const auto&) { origin.commit("c7"); }, "ok"},
        {"up to date", [](ShallowOrigin&, const auto&) {}, "ok"},
        {"ahead",
         [](ShallowOrigin&, const auto& clone) { run_in(clone, "echo l > l && git add l && git commit -qm l"); }, "ok"},
        {"diverged",
         [](ShallowOrigin& origin, const auto& clone) {
             origin.commit("c7");
             run_in(clone, "echo l > l && git add l && git commit -qm l");
         },
         "non-fast-forward: main has diverged from its upstream"},
    };
    for (const Case& c : cases) {
        ShallowOrigin origin;
        TempDir folder;
        const auto clone = shallow_clone(origin.served().string(), folder.path(), 1);
        c.setup(origin, clone);
        const auto twin = twin_of(clone, folder.path());
        const bool git_pulled = run_in(twin, "git pull -q --ff-only 2>/dev/null").status == 0;

        EXPECT_EQ(chain_or_ok(pull_fast_forward(clone, std::nullopt)), c.outcome) << c.name;
        EXPECT_EQ(git_pulled, std::string_view(c.outcome) == "ok") << c.name;
        EXPECT_EQ(run_in(clone, "git rev-parse HEAD").output, run_in(twin, "git rev-parse HEAD").output) << c.name;
        EXPECT_EQ(run_in(clone, "git status --porcelain").output, "") << c.name;
        EXPECT_EQ(fsck_failure(clone), "") << c.name;
    }
}

// git pushes from all of these. libgit2's pack walk goes on a few commits past the remote's tip; a
// push whose walk could come to the cut of the clone is refused before anything is sent.
TEST(ShallowClone, PushGoesAsGitPushGoesOrIsRefusedBeforeSending) {
    constexpr const char* too_shallow =
        "git push origin main: this repository is shallow and its history ends too close to the pushed commits to "
        "pack them here; push with git push";
    struct Case {
        int depth;
        bool diverged;
        const char* outcome;
    };
    const Case cases[] = {
        {1, false, too_shallow},
        {4, false, too_shallow},
        {10, false, "ok"},
        {10, true, "git push origin main: cannot push non-fastforwardable reference"},
    };
    for (const Case& c : cases) {
        const std::string name = fmt::format("depth {}{}", c.depth, c.diverged ? ", diverged" : "");
        ShallowOrigin origin;
        for (int i = 7; i <= 14; ++i) origin.commit(fmt::format("c{}", i));
        TempDir folder;
        const auto clone = shallow_clone(origin.served().string(), folder.path(), c.depth);
        if (c.diverged) origin.commit("c15");
        run_in(clone, "echo l > l && git add l && git commit -qm l");
        const std::string before = trimmed(run_in(origin.served(), "git rev-parse main").output);

        EXPECT_EQ(chain_or_ok(push_current_branch(clone, std::nullopt)), c.outcome) << name;
        const std::string after = trimmed(run_in(origin.served(), "git rev-parse main").output);
        EXPECT_EQ(after,
                  std::string_view(c.outcome) == "ok" ? trimmed(run_in(clone, "git rev-parse HEAD").output) : before)
            << name;
        EXPECT_EQ(trimmed(run_in(clone, "git rev-parse origin/main").output),
                  std::string_view(c.outcome) == "ok" ? after : trimmed(run_in(clone, "git rev-parse HEAD~").output))
            << name;
        EXPECT_EQ(fsck_failure(origin.served()), "") << name;

        // git on a copy of the remote, from a copy of the clone.
        TempDir elsewhere;
        const auto remote_twin = twin_of(origin.served(), elsewhere.path());
        if (std::string_view(c.outcome) == "ok") run_in(remote_twin, "git update-ref refs/heads/main " + before);
        const auto twin = twin_of(clone, folder.path());
        run_in(twin, "git remote set-url origin " + remote_twin.string());
        EXPECT_EQ(run_in(twin, "git push -q origin main 2>/dev/null").status == 0, !c.diverged) << name;
    }
}

// A remote that is a shallow clone itself lists its cut, which libgit2 cannot parse: fetch and push
// are refused in words that say so, before anything changes on either side.
TEST(ShallowClone, AShallowRemoteIsRefusedBeforeAnythingChanges) {
    ShallowOrigin origin;
    TempDir folder;
    ASSERT_EQ(run_in(folder.path(), "git clone -q --bare --depth 2 file://" + origin.served().string() + " served.git")
                  .status,
              0);
    const auto served = folder.path() / "served.git";
    const auto clone = shallow_clone(served.string(), folder.path(), 1);
    run_in(clone, "echo l > l && git add l && git commit -qm l");
    const std::string local_before = shallow_state(clone);
    const std::string served_before = shallow_state(served);

    EXPECT_EQ(
        chain_or_ok(fetch_remote(clone, std::nullopt)),
        "git fetch origin: the remote repository is shallow and cannot be fetched from here; fetch with git fetch");
    EXPECT_EQ(chain_or_ok(push_current_branch(clone, std::nullopt)),
              "git push origin main: the remote repository is shallow and cannot be pushed to from here; push with git "
              "push");
    EXPECT_EQ(shallow_state(clone), local_before);
    EXPECT_EQ(shallow_state(served), served_before);
}

// The request libgit2 makes when it has nothing to walk is the only one given git's lines; anything
// else is refused rather than sent without the cut. The listing tells whether the server takes the
// lines, and whether it is shallow itself.
TEST(ShallowClone, OnlyARequestWithoutHavesIsCompleted) {
    git_oid cut{};
    git_oid have{};
    ASSERT_EQ(git_oid_fromstr(&cut, "1111111111111111111111111111111111111111"), 0);
    ASSERT_EQ(git_oid_fromstr(&have, "2222222222222222222222222222222222222222"), 0);
    const ShallowFetch fetch{{cut}, {have}};
    const std::string want = "0032want 3333333333333333333333333333333333333333\n";
    const std::string done = "0009done\n";
    struct Case {
        std::string request;
        std::string outcome;
    };
    const Case cases[] = {
        {want + "0000" + done, want + "0035shallow 1111111111111111111111111111111111111111\n0000" +
                                   "0032have 2222222222222222222222222222222222222222\n" + done},
        {want + "0032have 2222222222222222222222222222222222222222\n0000" + done, "refused"},
        {want + "0000" + "0032have 2222222222222222222222222222222222222222\n" + done, "refused"},
        {want + "0000", "refused"},
        {"0000" + done, "refused"},
        {want + "0000" + done + "0000", "refused"},
        {"zzzz", "refused"},
    };
    for (const Case& c : cases) {
        const auto rewritten = shallow_fetch_request(c.request, fetch);
        EXPECT_EQ(rewritten ? *rewritten : "refused", c.outcome) << c.request;
    }

    struct Listing {
        std::string bytes;
        bool shallow;
        bool shallow_remote;
    };
    const auto pkt = [](const std::string& text) { return fmt::format("{:04x}{}", text.size() + 4, text); };
    const std::string ref = "3333333333333333333333333333333333333333 HEAD";
    const std::string first = ref + std::string(1, '\0');
    const Listing listings[] = {
        {pkt(first + "multi_ack shallow side-band-64k\n") + "0000", true, false},
        {pkt("# service=git-upload-pack\n") + "0000" + pkt(first + "ofs-delta shallow\n") + pkt(ref + "2\n") + "0000",
         true, false},
        {pkt(first + "multi_ack deepen-since shallower\n") + "0000", false, false},
        {pkt(ref + "\n") + "0000", false, false},
        {pkt(first + "shallow\n") + pkt("shallow 4444444444444444444444444444444444444444\n") + "0000", true, true},
    };
    for (const Listing& listing : listings) {
        AdvertisementScan scan;
        for (const char byte : listing.bytes) scan.feed(std::string_view(&byte, 1));
        EXPECT_TRUE(scan.done()) << listing.bytes;
        EXPECT_EQ(scan.supports_shallow(), listing.shallow) << listing.bytes;
        EXPECT_EQ(scan.remote_is_shallow(), listing.shallow_remote) << listing.bytes;
    }
}

}  // namespace
