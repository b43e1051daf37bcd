// The scenes the launcher builds for screenshots, and the descriptor the program hands it.
#include "ui/launch_callbacks.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarvel {
namespace {

TEST(Scenes, EachSceneStartsInItsState) {
    const auto env = testing::sample_environment();
    struct Case {
        std::optional<std::string> scene;
        Screen screen;
        DiffLayout layout;
        bool keep_state_settings;
        ConfirmationKind confirmation;
        std::string message;
    };
    const Case cases[] = {
        {std::nullopt, Screen::Changes, DiffLayout::Unified, false, ConfirmationKind::None, ""},
        {"changes", Screen::Changes, DiffLayout::Unified, false, ConfirmationKind::None, ""},
        {"unknown", Screen::Changes, DiffLayout::Unified, false, ConfirmationKind::None, ""},
        {"split", Screen::Changes, DiffLayout::Split, true, ConfirmationKind::None, ""},
        {"history", Screen::History, DiffLayout::Unified, false, ConfirmationKind::None, ""},
        {"branches", Screen::Branches, DiffLayout::Unified, false, ConfirmationKind::None, ""},
        {"commit", Screen::Changes, DiffLayout::Unified, false, ConfirmationKind::None,
         "Flush the blur pass before presenting"},
        {"discard", Screen::Changes, DiffLayout::Unified, false, ConfirmationKind::DiscardFile, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene.value_or("(none)"));
        auto app = app_for_scene(c.scene);
        EXPECT_FALSE(shows_no_repository(app->workspace));
        EXPECT_EQ(app->screen, c.screen);
        EXPECT_EQ(app->view_settings.diff_layout, c.layout);
        EXPECT_EQ(app->keep_state_settings, c.keep_state_settings);
        EXPECT_EQ(app->pending_confirmation.kind, c.confirmation);
        EXPECT_EQ(app->commit_input.text(), c.message);
    }
}

TEST(Scenes, EmptyShowsTheCardEvenWhereARepositoryOpens) {
    testing::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    const auto env = testing::ScopedEnv{{"TARVEL_REPO", repo.path_text()}, {"TARVEL_SAMPLE", std::nullopt}};
    EXPECT_TRUE(shows_no_repository(app_for_scene("empty")->workspace));
    EXPECT_FALSE(shows_no_repository(app_for_scene("changes")->workspace));
}

TEST(Scenes, WithoutTarvelRepoTheShotShowsTheDemonstrationWithTheFlapOpen) {
    const auto env = testing::ScopedEnv{
        {"TARVEL_REPO", std::nullopt}, {"TARVEL_SAMPLE", std::nullopt}, {"TARVEL_FLAP_OPEN", std::nullopt}};
    auto app = configure_launch_environment(true, std::nullopt);
    EXPECT_STREQ(std::getenv("TARVEL_SAMPLE"), "1");
    EXPECT_STREQ(std::getenv("TARVEL_FLAP_OPEN"), "1");
    EXPECT_FALSE(repository_root(app->workspace));
    EXPECT_EQ(app->flap.explicit_target, vesk_ui::widgets::FlapTarget::Open);
    EXPECT_FALSE(app->snapshot.history.empty());
}

TEST(Descriptor, FlagsScenesSizeAndTitle) {
    const auto d = launch_descriptor();
    EXPECT_EQ(d.value_flags, (std::vector<std::string>{"--stage-commit", "--shots-narrow"}));
    EXPECT_EQ(d.scenes,
              (std::vector<std::string>{"changes", "split", "history", "branches", "commit", "discard", "empty"}));
    EXPECT_EQ(d.default_window_size(), (vesk_ui::Size{1280, 800}));
    EXPECT_EQ(d.extra(), 1);
    vesk_ui::launch::App app;
    d.init(app);
    EXPECT_EQ(app.window_title(), "Tarvel");
    EXPECT_NE(app.action_registry().find("tarvel.action"), nullptr);
}

}  // namespace
}  // namespace tarvel
