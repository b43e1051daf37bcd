// The working-tree-encoding attribute, compared with git on a twin: every way in stores what
// `git add` stores (UTF-8), every way out writes what git's checkout writes (with or without a
// byte-order mark as git's rules say), the diff shows the text, and content git refuses is refused
// in git's words with the index left as it was.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::trimmed;

// "héllo\nwörld\n" as UTF-8; the files hold it in their attribute's encoding.
constexpr std::string_view text = "h\xc3\xa9llo\nw\xc3\xb6rld\n";

constexpr std::string_view attributes =
    "*.txt working-tree-encoding=UTF-16 eol=lf\n"
    "*.le working-tree-encoding=UTF-16LE\n"
    "*.be working-tree-encoding=UTF-16BE\n"
    "*.u32 working-tree-encoding=UTF-32\n"
    "*.lebom working-tree-encoding=UTF-16LE-BOM\n"
    "*.latin working-tree-encoding=ISO-8859-1\n"
    "*.bad working-tree-encoding=NO-SUCH-ENCODING\n";

const char* const encoded_names[] = {"a.txt", "b.le", "c.be", "d.u32", "e.lebom", "f.latin"};

// The same repository twice: `ours` for this program, `theirs` for git.
struct Twins {
    TempRepo ours;
    TempRepo theirs;

    // Runs `command` (a shell command line) in both.
    void both(const std::string& command) const {
        for (const TempRepo* repo : {&ours, &theirs})
            EXPECT_EQ(testing::run_in(repo->path(), command).status, 0) << command;
    }
};

constexpr std::string_view text_escaped = "h\\303\\251llo\\nw\\303\\266rld\\n";
constexpr std::string_view other_text_escaped = "h\\303\\251llo\\nthere\\n";

// Writes the attributes and every encoded file holding `escaped` (printf's form) in its encoding as
// git would check it out, with iconv as git uses it.
std::string write_encoded_files(std::string_view escaped = text_escaped) {
    std::string command = "printf '" + std::string(attributes) + "' > .gitattributes";
    const std::string content = "printf '" + std::string(escaped) + "'";
    const auto encode = [&](const std::string& name, const std::string& encoding) {
        command += " && " + content + " | iconv -f UTF-8 -t " + encoding + " > " + name;
    };
    encode("a.txt", "UTF-16");
    encode("b.le", "UTF-16LE");
    encode("c.be", "UTF-16BE");
    encode("d.u32", "UTF-32");
    command += " && { printf '\\377\\376'; " + content + " | iconv -f UTF-8 -t UTF-16LE; } > e.lebom";
    encode("f.latin", "ISO-8859-1");
    return command;
}

std::string staged_blobs(const TempRepo& repo) { return repo.git("ls-files -s"); }

struct WayIn {
    std::string_view name;
    std::function<std::expected<void, ErrorChain>(const TempRepo&)> ours;
    std::string git;
};

const WayIn ways_in[] = {
    {"stage each file",
     [](const TempRepo& repo) -> std::expected<void, ErrorChain> {
         for (const char* name : {".gitattributes", "a.txt", "b.le", "c.be", "d.u32", "e.lebom", "f.latin"})
             if (auto staged = stage_path(repo.path(), name); !staged) return staged;
         return {};
     },
     "git add .gitattributes a.txt b.le c.be d.u32 e.lebom f.latin"},
    {"stage all", [](const TempRepo& repo) { return stage_all_paths(repo.path()); }, "git add -A"},
    {"stage and commit",
     [](const TempRepo& repo) -> std::expected<void, ErrorChain> {
         auto committed = stage_all_and_commit(repo.path(), "encoded");
         if (!committed) return std::unexpected(std::move(committed.error().error));
         return {};
     },
     "git add -A && git commit -q -m encoded"},
};

TEST(WorkingTreeEncoding, EveryWayInStoresWhatGitStores) {
    for (const WayIn& way : ways_in) {
        SCOPED_TRACE(way.name);
        Twins twins;
        twins.both("git commit -q --allow-empty -m base && " + write_encoded_files());
        ASSERT_TRUE(way.ours(twins.ours)) << way.name;
        twins.theirs.git(way.git.substr(4));
        EXPECT_EQ(staged_blobs(twins.ours), staged_blobs(twins.theirs));
        EXPECT_EQ(twins.ours.git("cat-file blob :a.txt"), text);
        EXPECT_EQ(testing::status_of(twins.ours), testing::status_of(twins.theirs));
    }
}

struct WayOut {
    std::string_view name;
    std::function<std::expected<void, ErrorChain>(const TempRepo&)> ours;
    std::string git;  // run in the twin
};

const WayOut ways_out[] = {
    {"discard each file",
     [](const TempRepo& repo) -> std::expected<void, ErrorChain> {
         for (const char* name : encoded_names)
             if (auto discarded = discard_path(repo.path(), name); !discarded) return discarded;
         return {};
     },
     "git checkout -- a.txt b.le c.be d.u32 e.lebom f.latin"},
    {"checkout", [](const TempRepo& repo) { return checkout_branch(repo.path(), "encoded"); },
     "git checkout -q encoded"},
    {"stash apply", [](const TempRepo& repo) { return apply_stash(repo.path(), 0); }, "git stash apply -q"},
};

TEST(WorkingTreeEncoding, EveryWayOutWritesWhatGitWrites) {
    for (const WayOut& way : ways_out) {
        SCOPED_TRACE(way.name);
        Twins twins;
        // A branch "encoded" holding the files; main without them (but with the attributes: which
        // attributes a checkout reads is the tree switch's own matter), or with them changed for
        // the discard, or with the changes stashed for the apply.
        twins.both("printf '" + std::string(attributes) +
                   "' > .gitattributes && git add -A && git commit -q -m base &&"
                   " git checkout -q -b encoded && " +
                   write_encoded_files() + " && git add -A && git commit -q -m encoded");
        if (way.name == "checkout") {
            twins.both("git checkout -q main");
        } else {
            twins.both(write_encoded_files(other_text_escaped));
            if (way.name == "stash apply") twins.both("git stash -q");
        }
        ASSERT_TRUE(way.ours(twins.ours)) << way.name;
        twins.theirs.git(way.git.substr(4));
        for (const char* name : encoded_names) EXPECT_TRUE(twins.ours.read(name) == twins.theirs.read(name)) << name;
        EXPECT_EQ(testing::status_of(twins.ours), testing::status_of(twins.theirs));
    }
}

TEST(WorkingTreeEncoding, TheDiffShowsTheTextAndItsChange) {
    TempRepo repo;
    repo.git("commit -q --allow-empty -m base");
    testing::run_in(repo.path(), write_encoded_files() + " && git add -A && git commit -q -m encoded");
    testing::run_in(repo.path(), write_encoded_files(other_text_escaped));
    auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const auto found = loaded->diff_map.find(DiffKey{"a.txt", false});
    ASSERT_NE(found, loaded->diff_map.end());
    const FileDiff& diff = found->second;
    EXPECT_FALSE(diff.is_binary);
    std::string changed;
    for (const DiffLine& line : diff.lines) {
        if (line.kind == DiffLineKind::Added) changed += "+" + line.text + "\n";
        if (line.kind == DiffLineKind::Deleted) changed += "-" + line.text + "\n";
    }
    EXPECT_EQ(changed, "-w\xc3\xb6rld\n+there\n");
}

struct Refused {
    std::string_view name;
    std::string file;
    std::string make;  // shell command writing it
};

const Refused refusals[] = {
    {"UTF-16 without a byte-order mark", "n.txt", "printf 'x\\n' | iconv -f UTF-8 -t UTF-16LE > n.txt"},
    {"UTF-16LE with one", "m.le", "{ printf '\\377\\376'; printf 'x\\n' | iconv -f UTF-8 -t UTF-16LE; } > m.le"},
    {"UTF-32 without one", "n.u32", "printf 'x\\n' | iconv -f UTF-8 -t UTF-32LE > n.u32"},
    {"an encoding iconv does not know", "x.bad", "printf 'x\\n' > x.bad"},
    {"bytes that are not UTF-16", "o.txt", "printf '\\377\\376\\000\\330' > o.txt"},
};

TEST(WorkingTreeEncoding, ContentGitRefusesIsRefusedInItsWords) {
    for (const Refused& c : refusals) {
        SCOPED_TRACE(c.name);
        Twins twins;
        twins.both("printf '" + std::string(attributes) +
                   "' > .gitattributes && git add .gitattributes &&"
                   " git commit -q -m base && " +
                   c.make);
        const std::string index = testing::index_bytes(twins.ours);
        const auto git =
            twins.theirs.git_result("add " + c.file + " 2>&1 >/dev/null | grep '^fatal: ' | sed 's/^fatal: //'");
        const std::string words = trimmed(git.output);
        ASSERT_FALSE(words.empty());
        for (const auto& attempt : {std::function([&] { return stage_path(twins.ours.path(), c.file); }),
                                    std::function([&] { return stage_all_paths(twins.ours.path()); })}) {
            auto staged = attempt();
            ASSERT_FALSE(staged);
            EXPECT_EQ(staged.error().outermost_text(), words);
            EXPECT_TRUE(testing::index_bytes(twins.ours) == index);
        }
    }
}

}  // namespace
}  // namespace tarvel
