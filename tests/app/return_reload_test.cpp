// The check of a return to the window runs on a thread of its own and hands its result to the UI
// thread: an unchanged repository is not loaded, a changed one is, and a reload installed
// meanwhile makes its result old.
#include "app/app_state.hpp"
#include "support/app_fixture.hpp"
#include "support/poll.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::TempRepo;

struct ReturnRepo {
    TempRepo repo;
    ReturnRepo() {
        repo.commit_file("a.txt", "one\n", "a");
        repo.write("a.txt", "two\n");
    }
};

// Returns once the check landed; true when it installed a snapshot.
bool land(AppState& app) {
    bool installed = false;
    EXPECT_TRUE(testing::poll_until(
        [&] {
            installed = poll_reload(app) || installed;
            return !reload_pending(app);
        },
        testing::long_wait, std::chrono::milliseconds(2)));
    return installed;
}

TEST(ReturnReload, LoadsOnlyAChangedRepository) {
    const auto env = testing::clean_environment();
    ReturnRepo fixture;
    AppState app = testing::app_for(fixture.repo);
    const std::uint64_t generation = app.snapshot_generation;

    reload_on_return(app);
    EXPECT_TRUE(reload_pending(app));
    EXPECT_FALSE(land(app));
    EXPECT_EQ(app.reload_counts, (ReloadCounts{1, 0}));
    EXPECT_EQ(app.snapshot_generation, generation);

    fixture.repo.write("new.txt", "new\n");
    reload_on_return(app);
    EXPECT_TRUE(app.snapshot.untracked.empty()) << "nothing is put in place before the UI thread polls";
    EXPECT_TRUE(land(app));
    EXPECT_EQ(app.reload_counts, (ReloadCounts{2, 1}));
    ASSERT_EQ(app.snapshot.untracked.size(), 1u);
    EXPECT_EQ(app.snapshot.untracked[0].path, "new.txt");

    // The signature of what it loaded is the one now shown: the next return loads nothing.
    reload_on_return(app);
    EXPECT_FALSE(land(app));
    EXPECT_EQ(app.reload_counts, (ReloadCounts{3, 1}));
}

TEST(ReturnReload, AReloadInstalledMeanwhileMakesTheResultOld) {
    const auto env = testing::clean_environment();
    ReturnRepo fixture;
    AppState app = testing::app_for(fixture.repo);
    fixture.repo.write("new.txt", "new\n");
    reload_on_return(app);
    // A local operation's reload, on the UI thread, while the check runs.
    fixture.repo.git("add new.txt");
    refresh_snapshot(app);
    const std::uint64_t generation = app.snapshot_generation;
    EXPECT_FALSE(land(app));
    EXPECT_EQ(app.snapshot_generation, generation);
    ASSERT_EQ(app.snapshot.staged.size(), 1u);
    EXPECT_TRUE(app.snapshot.untracked.empty());
}

TEST(ReturnReload, ARepositoryGoneLeavesThePictureAsItIs) {
    const auto env = testing::clean_environment();
    auto fixture = std::make_unique<ReturnRepo>();
    AppState app = testing::app_for(fixture->repo);
    const RepoSnapshot shown = app.snapshot;
    const std::filesystem::path root = fixture->repo.path();
    fixture.reset();
    ASSERT_FALSE(std::filesystem::exists(root));
    reload_on_return(app);
    EXPECT_FALSE(land(app));
    EXPECT_EQ(app.snapshot, shown);
}

}  // namespace
}  // namespace tarvel
