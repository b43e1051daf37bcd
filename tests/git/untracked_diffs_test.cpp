#include "git/untracked_diffs.hpp"

#include "git/git_handles.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_diffs.hpp"
#include "git/snapshot_loader.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using testing::TempRepo;

constexpr std::uint64_t size_limit = 1024 * 1024;

// Every untracked file's diff as libgit2 prints it when it reads them itself.
std::map<std::string, CollectedDiff> libgit2_untracked_diffs(const TempRepo& repo) {
    auto opened = open_repository(repo.path());
    EXPECT_TRUE(opened.has_value());
    git_index* raw_index = nullptr;
    EXPECT_EQ(git_repository_index(&raw_index, opened->get()), 0);
    const IndexHandle index(raw_index);
    const git_diff_options options = worktree_diff_options();
    git_diff* raw = nullptr;
    EXPECT_EQ(git_diff_index_to_workdir(&raw, opened->get(), index.get(), &options), 0);
    const DiffHandle diff(raw);
    std::vector<CollectedDiff> files = collected_diffs(diff.get());
    mark_unread_files(opened->get(), diff.get(), files);
    std::map<std::string, CollectedDiff> by_path;
    for (CollectedDiff& file : files) {
        if (!file.diff.is_new) continue;
        std::string path = file.path;
        by_path.emplace(std::move(path), std::move(file));
    }
    return by_path;
}

std::vector<UntrackedFile> untracked_of(const TempRepo& repo) {
    auto opened = open_repository(repo.path());
    git_diff_options options = worktree_diff_options();
    options.flags &= ~static_cast<std::uint32_t>(GIT_DIFF_SHOW_UNTRACKED_CONTENT);
    git_diff* raw = nullptr;
    EXPECT_EQ(git_diff_index_to_workdir(&raw, opened->get(), nullptr, &options), 0);
    const DiffHandle diff(raw);
    return untracked_files(diff.get());
}

void expect_same(const std::map<std::string, CollectedDiff>& expected, const std::vector<CollectedDiff>& made) {
    std::map<std::string, const CollectedDiff*> made_by_path;
    for (const CollectedDiff& file : made) made_by_path.emplace(file.path, &file);
    ASSERT_EQ(made_by_path.size(), expected.size());
    for (const auto& [path, want] : expected) {
        const auto found = made_by_path.find(path);
        ASSERT_NE(found, made_by_path.end()) << path;
        const CollectedDiff& got = *found->second;
        EXPECT_EQ(got.additions, want.additions) << path;
        EXPECT_EQ(got.deletions, want.deletions) << path;
        ASSERT_EQ(got.diff.lines.size(), want.diff.lines.size()) << path;
        for (std::size_t i = 0; i < want.diff.lines.size(); ++i)
            EXPECT_EQ(got.diff.lines[i].text, want.diff.lines[i].text) << path << " line " << i;
        EXPECT_TRUE(got.diff == want.diff) << path;
    }
}

TEST(UntrackedDiffs, FilesReadHereGiveTheDiffsLibgit2Prints) {
    TempRepo repo;
    repo.commit_file("tracked.txt", "a\n", "first");
    struct File {
        std::string path;
        std::string content;
    };
    const std::string big(size_limit + 1, 'x');
    std::string exact((size_limit / 8) * 8, 'y');
    for (std::size_t i = 7; i < exact.size(); i += 8) exact[i] = '\n';
    const std::vector<File> files{
        {"plain.txt", "one\ntwo\n"},
        {"no-newline.txt", "one\ntwo"},
        {"single.txt", "x"},
        {"empty.txt", ""},
        {"crlf.txt", "a\r\nb\r\n"},
        {"binary.bin", std::string("x\0y\n", 4)},
        {"late-nul.txt", std::string(9000, 'a') + std::string("\0\n", 2)},
        {"not-utf8.txt", "\xff\xfe bad\n"},
        {"with space.txt", "s\n"},
        {"quote\"d.txt", "q\n"},
        {"back\\slash.txt", "b\n"},
        {"tab\tname.txt", "t\n"},
        {"\xc3\xa9t\xc3\xa9.txt", "e\n"},
        {"name-\xff.txt", "n\n"},
        {"deep/er/file.txt", "d\n"},
        {"over-limit.txt", big},
        {"at-limit.txt", exact},
        {"exe.sh", "#!/bin/sh\n"},
    };
    for (const File& file : files) repo.write(file.path, file.content);
    ASSERT_EQ(testing::run_in(repo.path(), "chmod +x exe.sh && ln -s target link && mkdir nested && "
                                           "git -C nested init -q && echo n > nested/n.txt")
                  .status,
              0);

    auto opened = open_repository(repo.path());
    git_index* raw_index = nullptr;
    ASSERT_EQ(git_repository_index(&raw_index, opened->get()), 0);
    const IndexHandle index(raw_index);
    ASSERT_TRUE(untracked_bytes_unfiltered(opened->get(), index.get()));

    const auto expected = libgit2_untracked_diffs(repo);
    EXPECT_EQ(expected.size(), files.size() + 1);  // and the link; the nested repository has none
    expect_same(expected, untracked_file_diffs(repo.path(), untracked_of(repo), size_limit));
}

TEST(UntrackedDiffs, ManyFilesOnSeveralThreadsLoadAsLibgit2ReadsThem) {
    TempRepo repo;
    repo.commit_file("tracked.txt", "a\n", "first");
    ASSERT_EQ(testing::run_in(repo.path(), "for d in 0 1 2 3 4 5 6 7; do mkdir -p d$d; for f in $(seq 1 300); do "
                                           "printf 'line %s\\nof %s\\n' $f $d > d$d/f$f.txt; done; done")
                  .status,
              0);
    const auto expected = libgit2_untracked_diffs(repo);
    ASSERT_EQ(expected.size(), 2400u);
    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded.has_value());
    std::vector<CollectedDiff> made;
    for (const ChangeEntry& entry : loaded->snapshot.untracked) {
        const FileDiff& diff = loaded->diff_map.at(DiffKey{entry.path, false});
        made.push_back({entry.path, diff, entry.additions, entry.deletions});
    }
    expect_same(expected, made);
    const std::string status = repo.git("status --porcelain -uall");
    EXPECT_EQ(static_cast<std::size_t>(std::count(status.begin(), status.end(), '\n')), loaded->snapshot.untracked.size());
}

// Where attributes or settings could change how a file reads, libgit2 reads it.
TEST(UntrackedDiffs, FilesThatCouldBeFilteredAreLeftToLibgit2) {
    struct Case {
        const char* name;
        const char* setup;
    };
    for (const Case& c : {
             Case{"attributes in a folder", "mkdir -p sub && printf '* -diff\\n' > sub/.gitattributes"},
             Case{"ignored attributes file", "printf '*.txt -diff\\n' > .gitattributes && printf '.gitattributes\\n' > .git/info/exclude"},
             Case{"info attributes", "printf '*.txt -diff\\n' > .git/info/attributes"},
             Case{"autocrlf", "git config core.autocrlf true"},
             Case{"abbreviation", "git config core.abbrev 12"},
         }) {
        TempRepo repo;
        repo.commit_file("tracked.txt", "a\n", "first");
        repo.write("sub/a.txt", "a\r\nb\r\n");
        repo.write("b.txt", "one\r\n");
        ASSERT_EQ(testing::run_in(repo.path(), c.setup).status, 0) << c.name;
        const auto expected = libgit2_untracked_diffs(repo);
        const auto loaded = load_repository_snapshot(repo.path());
        ASSERT_TRUE(loaded.has_value());
        std::vector<CollectedDiff> made;
        for (const ChangeEntry& entry : loaded->snapshot.untracked) {
            const auto found = loaded->diff_map.find(DiffKey{entry.path, false});
            if (found != loaded->diff_map.end()) made.push_back({entry.path, found->second, entry.additions, entry.deletions});
        }
        SCOPED_TRACE(c.name);
        expect_same(expected, made);
    }
}

}  // namespace
}  // namespace tarvel
