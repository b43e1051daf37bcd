// A failure after which the screen no longer shows the repository as it is reloads it: an apply
// that left conflicts, and a press refused because what it names changed since it was shown (a
// hunk's file, the stash at a number).
#include "app/commands.hpp"
#include "app/controller.hpp"
#include "support/app_fixture.hpp"
#include "support/outcome_text.hpp"
#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::TempRepo;

TEST(StaleScreen, AFailureThatChangedOrFoundChangesReloads) {
    struct Case {
        std::string_view name;
        std::function<void(const TempRepo&)> arrange;  // before the application loads
        std::function<void(const TempRepo&)> meanwhile;  // after it loaded, by another program
        std::function<ControlOutcome(AppState&)> press;
        std::string_view status;
    };
    const Case cases[] = {
        {"stash apply with conflicts",
         [](const TempRepo& r) {
             r.commit_file("a.txt", "a\n", "base");
             r.write("a.txt", "stashed\n");
             r.git("stash -q");
             r.commit_file("a.txt", "committed\n", "conflicting");
         },
         [](const TempRepo&) {},
         [](AppState& app) {
             return run_branch_panel_target(app, BranchPanelTarget::ApplyStash{0, app.snapshot.stashes.at(0).id});
         },
         "stash@{0} applied with conflicts in a.txt: markers written"},
        {"stash pushed since the list was shown",
         [](const TempRepo& r) {
             r.commit_file("a.txt", "a\n", "base");
             r.write("a.txt", "shown\n");
             r.git("stash -q");
         },
         [](const TempRepo& r) {
             r.write("a.txt", "pushed elsewhere\n");
             r.git("stash -q");
         },
         [](AppState& app) {
             return run_branch_panel_target(app, BranchPanelTarget::ApplyStash{0, app.snapshot.stashes.at(0).id});
         },
         "stash list changed since it was shown"},
        {"hunk changed since it was shown",
         [](const TempRepo& r) {
             r.commit_file("a.txt", "a\n", "base");
             r.write("a.txt", "shown\n");
         },
         [](const TempRepo& r) { r.write("a.txt", "edited elsewhere\n"); },
         [](AppState& app) { return toggle_selected_hunk(app, 0); }, "file changed since it was shown"},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        c.arrange(repo);
        AppState app = testing::app_for(repo);
        c.meanwhile(repo);
        const ControlOutcome outcome = c.press(app);
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(testing::failure_of(outcome), c.status) << c.name;
        EXPECT_EQ(app.status_message, std::optional<std::string>(c.status)) << c.name;
        EXPECT_EQ(app.snapshot, load_repository_snapshot(repo.path())->snapshot) << c.name;
        EXPECT_EQ(app.diff_map, load_repository_snapshot(repo.path())->diff_map) << c.name;
    }
}

}  // namespace
}  // namespace tarvel
