// Index files git reads but this libgit2 refuses (a zero checksum under index.skipHash, a split
// index) are read as git reads them on every path, and written back as the settings ask; a damaged
// index is refused in git's words, by the load and by every write, and nothing changes.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::run_in;
using testing::status_of;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;
using testing::without_value;

using Outcome = std::expected<void, ErrorChain>;

// "zero", "checksum" or "bad": how the index file ends.
std::string index_trailer(const std::filesystem::path& work_tree) {
    // Reads the last 20 bytes, the SHA-1 trailer: "zero" if all are zero, "checksum" if they equal
    // the SHA-1 of everything before them, otherwise "bad".
    return trimmed(run_in(work_tree, "python3 -c \"import hashlib; d = open('.git/index', 'rb').read(); "
                                     "print('zero' if d[-20:] == bytes(20) else 'checksum' "
                                     "if hashlib.sha1(d[:-20]).digest() == d[-20:] else 'bad')\"")
                       .output);
}

void zero_trailer(const TempRepo& repo) {
    // Seeks 20 bytes back from the end of the file and overwrites the trailer with zeros.
    run_in(repo.path(), "python3 -c \"f = open('.git/index', 'r+b'); f.seek(-20, 2); f.write(bytes(20))\"");
}

// What the change lists say, in the two columns of `git status --porcelain`, one path a line.
std::set<std::string> listed(const RepoSnapshot& snapshot) {
    std::set<std::string> lines;
    // Each entry is prefixed with its list name, so the set can be compared line for line with
    // listed_by_git.
    for (const ChangeEntry& entry : snapshot.staged) lines.insert("staged " + entry.path);
    for (const ChangeEntry& entry : snapshot.unstaged) lines.insert("unstaged " + entry.path);
    for (const ChangeEntry& entry : snapshot.untracked) lines.insert("untracked " + entry.path);
    return lines;
}

std::set<std::string> listed_by_git(const TempRepo& repo) {
    std::set<std::string> lines;
    const std::string status = status_of(repo);
    for (std::size_t at = 0; at < status.size();) {
        const std::size_t end = status.find('\n', at);
        const std::string line = status.substr(at, end - at);
        at = end + 1;
        // Porcelain lines are "XY path", so the path starts at offset 3.
        const std::string path = line.substr(3);
        if (line.starts_with("??")) {
            lines.insert("untracked " + path);
            continue;
        }
        // A path can fall into both lists: "MM a" yields both "staged a" and "unstaged a".
        if (line[0] != ' ') lines.insert("staged " + path);
        if (line[1] != ' ') lines.insert("unstaged " + path);
    }
    return lines;
}

// Describes how the index is laid out: before_changes sets it up once the base commit exists, and
// after_changes alters the file once every change is staged.
struct Layout {
    std::string_view name;
    std::function<void(const TempRepo&)> before_changes;  // after the first commit
    std::function<void(const TempRepo&)> after_changes;
    // true where skipHash is set, so a later write by the code under test must leave a zero
    // trailer.
    bool zeros_written;  // what an index written afterwards ends with
};

const Layout layouts[] = {
    {"zero checksum", [](const TempRepo& repo) { repo.git("config index.skipHash true"); }, zero_trailer, true},
    {"split index",
     [](const TempRepo& repo) {
         repo.git("config core.splitIndex true");
         // Writes the split index now, so the base entries move into a shared index file.
         repo.git("update-index --split-index");
     },
     [](const TempRepo&) {}, false},
    {"split index with a zero checksum",
     [](const TempRepo& repo) {
         repo.git("config core.splitIndex true");
         repo.git("config index.skipHash true");
         repo.git("update-index --split-index");
     },
     zero_trailer, true},
    // git does not check the checksum when it reads an index.
    {"wrong checksum", [](const TempRepo&) {},
     [](const TempRepo& repo) {
         // Flips the low bit of the last byte, so the trailer is neither all zeros nor the correct
         // SHA-1.
         run_in(repo.path(), "python3 -c \"f = open('.git/index', 'r+b'); f.seek(-1, 2); b = f.read(1); "
                             "f.seek(-1, 2); f.write(bytes([b[0] ^ 1]))\"");
     },
     false},
    // As feature.manyFiles writes it: prefix-compressed names.
    {"version 4 with a zero checksum",
     [](const TempRepo& repo) {
         repo.git("config index.skipHash true");
         // Rewrites the index in version 4 immediately, without waiting for a later write.
         repo.git("update-index --index-version 4");
     },
     zero_trailer, true},
    {"split version 4",
     [](const TempRepo& repo) {
         repo.git("config core.splitIndex true");
         repo.git("update-index --index-version 4 --split-index");
     },
     [](const TempRepo&) {}, false},
};

// A staged change, a staged deletion, a staged new file, a change left unstaged and an untracked
// file: in a split index these are replaced, deleted and added entries of the shared index.
void make_repository(const TempRepo& repo, const Layout& layout) {
    // Every file holds its own name followed by a newline; d/deep adds a path inside a directory.
    for (const char* name : {"a", "gone", "new_file", "staged"}) repo.write(name, std::string(name) + "\n");
    repo.write("d/deep", "deep\n");
    repo.git("add .");
    repo.git("commit -q -m base");
    // "other" points at the base commit and serves as the target of the checkout write.
    repo.git("branch other");
    // The layout is set before the changes, so in a split index the changes below become entries
    // layered over the shared base index.
    layout.before_changes(repo);
    repo.write("staged", "staged twice\n");
    repo.git("add staged");
    // The staged deletion keeps "gone" on disk, so it is also listed as untracked.
    repo.git("rm -q --cached gone");
    repo.write("added", "added\n");
    repo.git("add added");
    repo.write("new_file", "changed\n");
    // Its name is close to new_file, so a mix-up between the two would show up in the lists.
    repo.write("newfile.txt", "untracked\n");
    layout.after_changes(repo);
}

struct Write {
    std::string_view name;
    // Performs the write on the repository at the given work tree and returns only success or the
    // error chain.
    std::function<Outcome(const std::filesystem::path&)> tarvel;
    std::string git;  // the same write by git, on a copy
};

const Write writes[] = {
    {"stage", [](const auto& at) { return stage_path(at, "new_file"); }, "add new_file"},
    {"stage all", [](const auto& at) { return stage_all_paths(at); }, "add -A"},
    {"unstage", [](const auto& at) { return unstage_path(at, "staged"); }, "reset -q -- staged"},
    {"commit", [](const auto& at) { return without_value(commit_index(at, "m")); }, "commit -q -m m"},
    {"discard", [](const auto& at) { return discard_path(at, "new_file"); }, "checkout -- new_file"},
    {"stash", [](const auto& at) { return without_value(save_stash(at, "m")); }, "stash push -q -m m"},
    {"checkout", [](const auto& at) { return checkout_branch(at, "other"); }, "checkout -q other"},
};

TEST(IndexLayouts, ALayoutGitReadsShowsWhatGitShows) {
    for (const Layout& layout : layouts) {
        TempRepo repo;
        make_repository(repo, layout);
        const auto loaded = load_repository_snapshot(repo.path());
        ASSERT_TRUE(loaded.has_value()) << layout.name;
        const std::set<std::string> expected = listed_by_git(repo);
        // Confirms the setup produced an unstaged and an untracked entry, so the equality below is
        // not trivially met.
        ASSERT_TRUE(expected.contains("unstaged new_file") && expected.contains("untracked newfile.txt"))
            << layout.name;
        EXPECT_EQ(listed(loaded->snapshot), expected) << layout.name;
        // A staged diff must exist for "staged", which also proves that the entries of a split or
        // version 4 index were read.
        EXPECT_TRUE(loaded->diff_map.contains(DiffKey{"staged", true})) << layout.name;
    }
}

// The index file's version, from its header.
std::string index_version(const std::filesystem::path& work_tree) {
    // Bytes 4 to 8 of the header hold the version, big-endian; version 2 prints as "00000002".
    return trimmed(run_in(work_tree, "python3 -c \"print(open('.git/index', 'rb').read()[4:8].hex())\"").output);
}

// One layout per test, so that they run side by side.
class EveryWrite : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryWrite, DoesWhatGitDoesAndEndsAsTheSettingAsks) {
    const Layout& layout = layouts[GetParam()];
    for (const Write& write : writes) {
        TempRepo repo;
        make_repository(repo, layout);
        TempDir copy;
        // cp -a copies .git as well, including any sharedindex files, so git starts from identical
        // bytes.
        run_in(repo.path(), "cp -a . " + copy.path().string());
        ASSERT_EQ(run_in(copy.path(), "git " + write.git).status, 0) << layout.name << ", " << write.name;
        // The bytes from before the write show whether it changed the index at all; the trailer is
        // checked only when it did.
        const std::string before = index_bytes(repo);
        auto done = write.tarvel(repo.path());
        ASSERT_TRUE(done.has_value()) << layout.name << ", " << write.name << ": " << done.error().chain_text();
        // Read before git's own status, which may write the index again. A commit leaves it alone.
        if (index_bytes(repo) != before)
            EXPECT_EQ(index_trailer(repo.path()), layout.zeros_written ? "zero" : "checksum")
                << layout.name << ", " << write.name;
        // A written index must keep the version git would keep, for example 4 for the version 4
        // layouts.
        EXPECT_EQ(index_version(repo.path()), index_version(copy.path())) << layout.name << ", " << write.name;
        const auto git_at = [](const std::filesystem::path& at, const std::string& args) {
            return run_in(at, "git " + args).output;
        };
        // status_of runs after the trailer check, because git status may rewrite the index.
        EXPECT_EQ(status_of(repo), git_at(copy.path(), "status --porcelain -uall")) << layout.name << ", " << write.name;
        EXPECT_EQ(repo.git("ls-files -s"), git_at(copy.path(), "ls-files -s")) << layout.name << ", " << write.name;
        EXPECT_EQ(repo.git("stash list --format=%s"), git_at(copy.path(), "stash list --format=%s"))
            << layout.name << ", " << write.name;
        // And the index written reads again, here and in git.
        auto again = load_repository_snapshot(repo.path());
        ASSERT_TRUE(again.has_value()) << layout.name << ", " << write.name;
        EXPECT_EQ(listed(again->snapshot), listed_by_git(repo)) << layout.name << ", " << write.name;
    }
}

// One test instance per layout, indices 0 up to the size of layouts.
INSTANTIATE_TEST_SUITE_P(IndexLayouts, EveryWrite, ::testing::Range<std::size_t>(0, std::size(layouts)));

TEST(IndexLayouts, TheChecksumIsLeftOutOnlyWhereGitLeavesItOut) {
    struct Case {
        std::string_view config;
        std::string_view trailer;
    };
    // Each config string is appended to "git config "; the fourth one chains a second command with
    // &&, so skipHash false overrides what manyFiles implies; an empty string leaves the defaults.
    for (const auto& [config, trailer] : {Case{"", "checksum"},
                                          Case{"index.skipHash true", "zero"},
                                          Case{"feature.manyFiles true", "zero"},
                                          Case{"feature.manyFiles true && git config index.skipHash false", "checksum"},
                                          Case{"index.skipHash false", "checksum"}}) {
        TempRepo repo;
        repo.commit_file("a", "a\n", "base");
        if (!config.empty()) ASSERT_EQ(run_in(repo.path(), "git config " + std::string(config)).status, 0) << config;
        repo.write("a", "changed\n");
        // Staging writes the index, and its trailer shows whether the checksum was left out.
        ASSERT_TRUE(stage_path(repo.path(), "a")) << config;
        ASSERT_EQ(index_trailer(repo.path()), trailer) << config;
        EXPECT_EQ(status_of(repo), "M  a\n") << config;
    }
}

// A pre-commit hook stages into the index being committed; git writes it split when asked to.
TEST(IndexLayouts, WhatAHookStagesIntoASplitIndexIsCommitted) {
    TempRepo repo;
    repo.commit_file("a", "a\n", "base");
    repo.git("config core.splitIndex true");
    // A maximum of 0 percent makes git write a new shared index on each index write.
    repo.git("config splitIndex.maxPercentChange 0");
    // The hook creates "hooked" and stages it into the index that is being committed.
    repo.write(".git/hooks/pre-commit", "#!/bin/sh\necho hooked > hooked && git add hooked\n");
    // owner_all makes the hook executable; git does not run it otherwise.
    std::filesystem::permissions(repo.path() / ".git/hooks/pre-commit", std::filesystem::perms::owner_all);
    repo.write("a", "changed\n");
    auto committed = stage_all_and_commit(repo.path(), "m");
    ASSERT_TRUE(committed.has_value()) << committed.error().error.chain_text();
    // The commit must contain both the staged change and the file the hook added.
    EXPECT_EQ(repo.git("show --format= --name-only HEAD"), "a\nhooked\n");
    EXPECT_EQ(status_of(repo), "");
}

// Every operation that opens the repository, on `at`.
std::vector<std::pair<std::string_view, std::function<Outcome()>>> operations(const std::filesystem::path& at) {
    // Each operation captures the path by value, so the closures remain valid after this function
    // returns.
    return {
        {"stage", [at] { return stage_path(at, "a"); }},
        {"stage all", [at] { return stage_all_paths(at); }},
        {"unstage", [at] { return unstage_path(at, "a"); }},
        {"unstage all", [at] { return reset_index(at); }},
        {"commit", [at] { return without_value(commit_index(at, "m")); }},
        {"discard", [at] { return discard_path(at, "a"); }},
        {"checkout", [at] { return checkout_branch(at, "other"); }},
        {"stash save", [at] { return without_value(save_stash(at, "m")); }},
    };
}

// git's two lines ("error: <reason>", "fatal: <what>") as one, "<what>: <reason>", paths as seen
// from the work tree.
std::string git_words(const TempRepo& repo) {
    // The redirections send stderr into the captured output and throw stdout away, so only git's
    // messages are kept.
    std::string said = run_in(repo.path(), "git status 2>&1 >/dev/null").output;
    std::string reason;
    std::string what;
    for (std::size_t at = 0; at < said.size();) {
        const std::size_t end = said.find('\n', at);
        const std::string line = said.substr(at, end - at);
        // A final line with no '\n' ends the loop at the end of the text.
        at = end == std::string::npos ? said.size() : end + 1;
        if (line.starts_with("error: ")) reason = line.substr(7);
        if (line.starts_with("fatal: ")) what = line.substr(7);
    }
    // Where git prints only "fatal: <what>", the result is just <what>.
    return reason.empty() ? what : what + ": " + reason;
}

std::string relative_to(const TempRepo& repo, std::string text) {
    const std::string root = repo.path_text() + "/";
    // Deletes every occurrence of the work tree root and a slash, turning "<root>/.git/index: ..."
    // into ".git/index: ...".
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root)) text.erase(at, root.size());
    return text;
}

TEST(DamagedIndex, IsRefusedInGitsWordsByTheLoadAndEveryWrite) {
    struct Damage {
        std::string_view name;
        std::string command;  // run in the work tree
        std::string words;    // what git says, where git says it every time
    };
    const Damage damages[] = {
        {"empty", ": > .git/index", ".git/index: index file smaller than expected"},
        {"cut to a few bytes", "head -c 20 .git/index > i && mv i .git/index",
         ".git/index: index file smaller than expected"},
        {"random bytes", "printf 'garbage in the index file, far more than thirty-two bytes' > .git/index",
         "index file corrupt: bad signature 0x62726167"},
        {"unknown version", "printf 'DIRC\\000\\000\\000\\011' | dd of=.git/index conv=notrunc 2>/dev/null",
         "index file corrupt: bad index version 9"},
        {"a folder", "rm .git/index && mkdir .git/index", ".git/index: unable to map index file: No such device"},
        {"an extension git does not know",
         "python3 -c \"d = open('.git/index', 'rb').read(); "
         "open('.git/index', 'wb').write(d[:-20] + b'abcd' + bytes(4) + d[-20:])\"",
         "index file corrupt: index uses abcd extension, which we do not understand"},
        // git reads past the end here and says what it happens to find.
        {"cut inside its entries", "head -c 100 .git/index > i && mv i .git/index", ""},
    };
    for (const Damage& damage : damages) {
        TempRepo repo;
        repo.write("a", "a\n");
        repo.write("b/c", "c\n");
        repo.git("add .");
        repo.git("commit -q -m base");
        repo.git("branch other");
        repo.write("a", "changed\n");
        ASSERT_EQ(run_in(repo.path(), damage.command).status, 0) << damage.name;
        // Where git's words vary, only the fixed part "index file corrupt" is expected.
        const std::string words = damage.words.empty() ? "index file corrupt" : damage.words;
        // The expected words are first confirmed against git itself, and git status must fail.
        if (!damage.words.empty()) {
            ASSERT_EQ(git_words(repo), words) << damage.name;
            ASSERT_NE(run_in(repo.path(), "git status").status, 0) << damage.name;
        }

        EXPECT_FALSE(load_repository_snapshot(repo.path()).has_value()) << damage.name;
        const auto reason = unreadable_repository(repo.path());
        // unreadable_repository reports the reason for the refusal; an empty reason never matches,
        // because words is never empty.
        EXPECT_EQ(reason ? relative_to(repo, *reason) : "", words) << damage.name;
        // A listing of .git and a byte dump of the index are taken once, and every operation must
        // leave both exactly as they were.
        const std::string before = run_in(repo.path(), "ls -la .git; cat .git/index 2>/dev/null | od -c").output;
        for (const auto& [name, run] : operations(repo.path())) {
            auto result = run();
            ASSERT_FALSE(result.has_value()) << damage.name << ", " << name;
            EXPECT_EQ(relative_to(repo, result.error().chain_text()), words) << damage.name << ", " << name;
            EXPECT_EQ(run_in(repo.path(), "ls -la .git; cat .git/index 2>/dev/null | od -c").output, before)
                << damage.name << ", " << name;
            // The unstaged work tree change to "a" survives every refused operation.
            EXPECT_EQ(repo.read("a"), "changed\n") << damage.name << ", " << name;
        }
    }
}

TEST(DamagedIndex, ABrokenSplitIndexIsRefusedInGitsWords) {
    struct Damage {
        std::string_view name;
        std::string command;
    };
    const Damage damages[] = {
        {"shared index missing", "rm .git/sharedindex.*"},
        {"shared index of other content", "for f in .git/sharedindex.*; do printf x >> $f; done"},
    };
    for (const auto& [name, command] : damages) {
        TempRepo repo;
        repo.commit_file("a", "a\n", "base");
        // Splits the index without setting core.splitIndex, so only the files on disk are in the
        // split layout.
        repo.git("update-index --split-index");
        repo.write("a", "changed\n");
        ASSERT_EQ(run_in(repo.path(), command).status, 0) << name;
        const std::string words = git_words(repo);
        // git must refuse with some message; that message becomes the expected error.
        ASSERT_NE(words, "") << name;
        auto opened = open_repository(repo.path());
        ASSERT_FALSE(opened.has_value()) << name;
        EXPECT_EQ(relative_to(repo, opened.error().chain_text()), words) << name;
        const std::string index = index_bytes(repo);
        // Staging must also refuse, and the index file's bytes stay unchanged.
        auto staged = stage_path(repo.path(), "a");
        ASSERT_FALSE(staged.has_value()) << name;
        EXPECT_EQ(index_bytes(repo), index) << name;
    }
}

}  // namespace
}  // namespace tarvel
