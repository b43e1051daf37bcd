// A file discard is bound to the diff that was shown, like a hunk: a file changed in between is
// refused with "file changed since it was shown" and stays as it is.
#include "git/hunk_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "git/work_tree_content.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::run_in;
using testing::status_of;
using testing::TempRepo;
using testing::trimmed;

// Files over the 1 MiB the work-tree diff reads, which it shows as binary without their text.
void sh(const TempRepo& repo, const std::string& command) {
    ASSERT_EQ(run_in(repo.path(), command).status, 0) << command;
}
void huge_changed(const TempRepo& r) {
    sh(r, "seq 1 200000 > huge.txt && git add huge.txt && git commit -qm huge && seq 1 200001 > huge.txt");
}
void huge_untracked(const TempRepo& r) { sh(r, "seq 1 200000 > big.log"); }

std::uint64_t shown_identity(const TempRepo& repo, const std::string& path) {
    auto loaded = load_repository_snapshot(repo.path());
    if (!loaded) return 0;
    const auto found = loaded->diff_map.find(DiffKey{path, false});
    return file_identity(found == loaded->diff_map.end() ? FileDiff{} : found->second);
}

TEST(ShownFileDiscard, ActsOnWhatWasShownAndRefusesAnythingElse) {
    struct Case {
        std::string_view name;
        std::string path;
        std::function<void(const TempRepo&)> shown;  // the state the diff was shown for
        std::function<void(const TempRepo&)> meanwhile;  // another program's edit, or nothing
        bool refused;
    };
    const Case cases[] = {
        {"tracked, unchanged since", "a.txt", [](const TempRepo& r) { r.write("a.txt", "shown\n"); },
         [](const TempRepo&) {}, false},
        {"tracked, edited since", "a.txt", [](const TempRepo& r) { r.write("a.txt", "shown\n"); },
         [](const TempRepo& r) { r.write("a.txt", "shown\nmore\n"); }, true},
        {"untracked, unchanged since", "new.txt", [](const TempRepo& r) { r.write("new.txt", "new\n"); },
         [](const TempRepo&) {}, false},
        {"untracked, edited since", "new.txt", [](const TempRepo& r) { r.write("new.txt", "new\n"); },
         [](const TempRepo& r) { r.write("new.txt", "new and more\n"); }, true},
        {"deleted, recreated since", "a.txt", [](const TempRepo& r) { std::filesystem::remove(r.path() / "a.txt"); },
         [](const TempRepo& r) { r.write("a.txt", "recreated\n"); }, true},
        {"tracked over 1 MiB, unchanged since", "huge.txt", huge_changed, [](const TempRepo&) {}, false},
        {"tracked over 1 MiB, edited since", "huge.txt", huge_changed,
         [](const TempRepo& r) { sh(r, "sed -i '1s/^/IMPORTANT EDIT\\n/' huge.txt"); }, true},
        {"tracked over 1 MiB, rewritten in place to the same size", "huge.txt", huge_changed,
         [](const TempRepo& r) { sh(r, "printf X | dd of=huge.txt bs=1 seek=0 conv=notrunc status=none"); }, true},
        {"untracked over 1 MiB, unchanged since", "big.log", huge_untracked, [](const TempRepo&) {}, false},
        {"untracked over 1 MiB, appended to since", "big.log", huge_untracked,
         [](const TempRepo& r) { sh(r, "echo NEW >> big.log"); }, true},
        {"binary by attribute, edited since", "b.bin",
         [](const TempRepo& r) {
             sh(r, "echo '*.bin -diff' > .gitattributes && echo x > b.bin && git add . && git commit -qm bin");
             r.write("b.bin", "shown\n");
         },
         [](const TempRepo& r) { r.write("b.bin", "shown and more\n"); }, true},
    };
    for (const auto& c : cases) {
        TempRepo repo;
        repo.commit_file("a.txt", "a\n", "base");
        c.shown(repo);
        const std::uint64_t shown = shown_identity(repo, c.path);
        c.meanwhile(repo);
        const std::string status = status_of(repo);
        auto result = discard_path(repo.path(), c.path, ShownFile{shown, std::nullopt});
        if (c.refused) {
            EXPECT_FALSE(result.has_value()) << c.name;
            if (!result) {
                EXPECT_EQ(result.error().outermost_text(), "file changed since it was shown") << c.name;
            }
            EXPECT_EQ(status_of(repo), status) << c.name;
        } else {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().chain_text();
            EXPECT_EQ(status_of(repo), "") << c.name;
        }
    }
}

// A file shown without its text is also bound to its bytes when the discard was asked for: they
// decide even where the stat data of the file could not tell an edit apart.
TEST(ShownFileDiscard, AFileShownWithoutItsTextIsBoundToItsBytes) {
    for (const bool edited : {false, true}) {
        TempRepo repo;
        huge_changed(repo);
        const auto asked = work_tree_content_id(repo.path(), "huge.txt");
        ASSERT_TRUE(asked.has_value()) << asked.error().chain_text();
        EXPECT_EQ(*asked, trimmed(repo.git("hash-object huge.txt")));
        if (edited) sh(repo, "printf X | dd of=huge.txt bs=1 seek=0 conv=notrunc status=none");
        const std::string status = status_of(repo);
        // The identity of the diff as loaded now, so only the bytes can refuse.
        auto result = discard_path(repo.path(), "huge.txt", ShownFile{shown_identity(repo, "huge.txt"), *asked});
        if (edited) {
            EXPECT_FALSE(result.has_value());
            if (!result) {
                EXPECT_EQ(result.error().outermost_text(), "file changed since it was shown");
            }
            EXPECT_EQ(status_of(repo), status);
            EXPECT_EQ(trimmed(run_in(repo.path(), "head -c 2 huge.txt").output), "X");
        } else {
            EXPECT_TRUE(result.has_value()) << result.error().chain_text();
            EXPECT_EQ(status_of(repo), "");
        }
    }
}

TEST(ShownFileDiscard, ContentIdOfWhatIsNoRegularFile) {
    TempRepo repo;
    sh(repo, "mkdir dir && ln -s huge.txt link");
    for (const char* path : {"missing.txt", "dir", "link"}) {
        const auto id = work_tree_content_id(repo.path(), path);
        ASSERT_TRUE(id.has_value()) << path << ": " << id.error().chain_text();
        EXPECT_EQ(*id, "") << path;
    }
}

}  // namespace
}  // namespace tarvel
