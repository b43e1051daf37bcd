// Texts of the snapshot that others chose, as git shows them: a signed tag's message without its
// signature block, a reference whose name git refuses left out as git leaves it out, and changed
// files whose names cannot be shown counted instead of dropped without a word.
#include "git/snapshot_loader.hpp"

#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace tarvel {
namespace {

using testing::TempRepo;

TEST(SnapshotTexts, ATagMessageEndsBeforeItsSignatureBlock) {
    struct Case {
        std::string tag, message, shown;
    };
    const Case cases[] = {
        {"v1", "release 1\n-----BEGIN PGP SIGNATURE-----\n\niQEz\n-----END PGP SIGNATURE-----", "release 1"},
        {"v2", "release 2\n\nnotes\n-----BEGIN SSH SIGNATURE-----\nU1NI\n-----END SSH SIGNATURE-----", "release 2\n\nnotes"},
        // Only a line that opens the block cuts the message.
        {"v3", "quoting -----BEGIN PGP SIGNATURE----- inline", "quoting -----BEGIN PGP SIGNATURE----- inline"},
    };
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    for (const Case& c : cases) {
        repo.write("message", c.message);
        repo.git("tag -a -F message " + c.tag);
    }
    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->snapshot.tags.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(loaded->snapshot.tags[i].name, c.tag);
        EXPECT_EQ(loaded->snapshot.tags[i].message, c.shown) << c.tag;
        // git's own view: subject and body, the signature apart.
        const std::string subject = testing::trimmed(repo.git("tag -l '--format=%(contents:subject)' " + c.tag));
        const std::string body = testing::trimmed(repo.git("tag -l '--format=%(contents:body)' " + c.tag));
        EXPECT_EQ(c.shown, body.empty() ? subject : subject + "\n\n" + body) << c.tag;
    }
}

TEST(SnapshotTexts, AReferenceNameGitRefusesIsNotListed) {
    TempRepo repo;
    const std::string head = repo.commit_file("a.txt", "a\n", "first");
    repo.git("branch topic");
    repo.git("tag v1");
    // git itself will not make these; a file under refs/ can still name them.
    for (const char* ref : {"refs/heads/bad\033name", "refs/tags/t\033ag", "refs/remotes/origin/x\033y"}) {
        std::filesystem::create_directories((repo.path() / ".git" / ref).parent_path());
        repo.write(std::string(".git/") + ref, head + "\n");
    }
    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    std::string branches, tags, labels;
    for (const BranchRecord& b : loaded->snapshot.branches) branches += b.name + "\n";
    for (const TagRecord& t : loaded->snapshot.tags) tags += t.name + "\n";
    for (const RefLabel& l : loaded->snapshot.history.at(0).refs) labels += l.name + "\n";
    // git lists what it can, with a warning for the rest.
    EXPECT_EQ(branches, repo.git("for-each-ref --format=%\\(refname:lstrip=2\\) refs/heads refs/remotes 2>/dev/null"));
    EXPECT_EQ(tags, repo.git("tag --list 2>/dev/null"));
    EXPECT_EQ(labels, "HEAD\nmain\ntopic\nv1\n");
}

TEST(SnapshotTexts, ChangedFilesWhoseNamesCannotBeShownAreCounted) {
    TempRepo repo;
    repo.commit_file("bad\377\376name.txt", "a\n", "first");
    repo.commit_file("ok.txt", "a\n", "second");
    repo.write("bad\377\376name.txt", "changed\n");
    repo.write("untracked\303(bad.txt", "new\n");
    repo.write("ok.txt", "changed\n");
    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const RepoSnapshot& s = loaded->snapshot;
    const std::size_t listed = s.staged.size() + s.unstaged.size() + s.untracked.size();
    EXPECT_EQ(listed, 1u);
    EXPECT_EQ(s.unshown_changes, 2u);
    // git lists every one of them, quoting the two names.
    const std::string status = repo.git("status --porcelain");
    EXPECT_EQ(static_cast<std::size_t>(std::count(status.begin(), status.end(), '\n')), listed + s.unshown_changes)
        << status;
}

}  // namespace
}  // namespace tarvel
