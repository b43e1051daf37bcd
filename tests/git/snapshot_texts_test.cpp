// Texts of the snapshot that others chose, as git shows them: a signed tag's message without its
// signature block.
#include "git/snapshot_loader.hpp"

#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvel
