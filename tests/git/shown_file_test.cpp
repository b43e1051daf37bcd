// A file discard is bound to the diff that was shown, like a hunk: a file changed in between is
// refused with "file changed since it was shown" and stays as it is.
#include "git/hunk_ops.hpp"
#include "git/snapshot_loader.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::status_of;
using testing::TempRepo;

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
    };
    for (const auto& c : cases) {
        TempRepo repo;
        repo.commit_file("a.txt", "a\n", "base");
        c.shown(repo);
        const std::uint64_t shown = shown_identity(repo, c.path);
        c.meanwhile(repo);
        const std::string status = status_of(repo);
        auto result = discard_path(repo.path(), c.path, shown);
        if (c.refused) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().outermost_text(), "file changed since it was shown") << c.name;
            EXPECT_EQ(status_of(repo), status) << c.name;
        } else {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().chain_text();
            EXPECT_EQ(status_of(repo), "") << c.name;
        }
    }
}

}  // namespace
}  // namespace tarvel
