/*
 * Builds a repository with one committed file edited past a size bound and several untracked files
 * over it: long text, one 2 MiB line, text without a final line feed, and binary data starting
 * with a NUL byte. After loading a snapshot, each file is checked to be marked over_size_limit,
 * while its addition and deletion counts still equal git's numstat. Untracked files are compared
 * through `git diff --no-index` against /dev/null, because plain `git diff` does not list
 * untracked files.
 */
#include "git/snapshot_loader.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tarvel {
namespace {

using testing::TempRepo;

constexpr std::size_t over_limit = 1024 * 1024 + 4096;

std::string numbered_lines(std::size_t count, const std::string& tag) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "line " + std::to_string(i) + " " + tag + " of a larger file\n";
    return text;
}

// git's numstat "A\tD\tpath" as a pair; a binary file ("-") counts nothing.
std::pair<std::uint32_t, std::uint32_t> counts_of(const std::string& numstat) {
    // A binary numstat line begins with "-\t-\t"; returning {0, 0} here avoids stoul, which would
    // throw on the dash.
    if (numstat.starts_with("-")) return {0, 0};
    const std::size_t tab = numstat.find('\t');
    // stoul stops at the first non-digit, so each field parses up to its tab. For example,
    // "20000\t3\tbig.txt" gives {20000, 3}.
    return {static_cast<std::uint32_t>(std::stoul(numstat.substr(0, tab))),
            static_cast<std::uint32_t>(std::stoul(numstat.substr(tab + 1)))};
}

// Files whose text is too large to be shown still count the lines git counts.
TEST(LargeFileCounts, RowsOfFilesOverTheLimitCountAsGitNumstat) {
    TempRepo repo;
    const std::string base = numbered_lines(40000, "base");
    ASSERT_GT(base.size(), over_limit);
    repo.commit_file("big.txt", base, "big");
    repo.commit_file("small.txt", "a\n", "small");
    // Every other line changed, and a last line without a line feed.
    std::string changed;
    // Odd indices become " edited", so 20000 of the 40000 lines change. With "tail" appended, git
    // counts 20001 additions and 20000 deletions.
    for (std::size_t i = 0; i < 40000; ++i)
        changed += "line " + std::to_string(i) + (i % 2 ? " edited" : " base") + " of a larger file\n";
    repo.write("big.txt", changed + "tail");
    repo.write("new-big.txt", numbered_lines(40000, "new"));
    repo.write("one-line.txt", std::string(2 * 1024 * 1024, 'x'));
    repo.write("no-feed.txt", numbered_lines(40000, "x") + "last");
    repo.write("binary.bin", std::string("\0", 1) + std::string(over_limit, 'b'));

    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded.has_value());
    const auto entry_counts = [&](const std::vector<ChangeEntry>& list, const std::string& path) {
        for (const ChangeEntry& entry : list)
            if (entry.path == path) return std::pair(entry.additions, entry.deletions);
        // A missing path records a failure but returns a zero pair, so the other checks still run.
        ADD_FAILURE() << "no entry for " << path;
        return std::pair<std::uint32_t, std::uint32_t>{};
    };
    EXPECT_TRUE(loaded->diff_map.at(DiffKey{"big.txt", false}).over_size_limit);
    EXPECT_EQ(entry_counts(loaded->snapshot.unstaged, "big.txt"), counts_of(repo.git("diff --numstat -- big.txt")));
    for (const char* path : {"new-big.txt", "one-line.txt", "no-feed.txt", "binary.bin"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(loaded->diff_map.at(DiffKey{path, false}).over_size_limit);
        const auto numstat = testing::run_in(repo.path(), std::string("git diff --no-index --numstat /dev/null ") + path);
        EXPECT_EQ(entry_counts(loaded->snapshot.untracked, path), counts_of(numstat.output));
    }
}

}  // namespace
}  // namespace tarvel
