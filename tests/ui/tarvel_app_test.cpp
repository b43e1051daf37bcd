#include "ui/tarvel_app.hpp"

#include "app/action_registration.hpp"
#include "app/typed_operations.hpp"
#include "support/app_fixture.hpp"
#include "ui/input_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TempRepo;
using vesk_ui::widgets::FlapTarget;

TEST(TarvelApp, FlapFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        FlapTarget flap;
    };
    for (const Case& c : {Case{std::nullopt, FlapTarget::Auto},
                          {"1", FlapTarget::Open},
                          {"0", FlapTarget::Auto},
                          {"", FlapTarget::Auto},
                          {"\xff", FlapTarget::Auto}}) {
        const auto clean = testing::clean_environment();
        const ScopedEnv env{{"TARVEL_FLAP_OPEN", c.value}};
        const TarvelApp app = empty_app_state();
        const std::string label = c.value.value_or("(unset)");
        EXPECT_EQ(app.flap.explicit_target, c.flap) << label;
        EXPECT_EQ(app.flap.position, 1.0) << label;
        EXPECT_TRUE(app.flap.open_by_default) << label;
    }
}

TEST(TarvelApp, NoRepositoryPutsTheCurrentDirectoryIntoThePathInput) {
    const TempDir nothing;
    const auto clean = testing::clean_environment();
    const ScopedEnv env{{"TARVEL_REPO", nothing.path().string()}};
    const TarvelApp app = tarvel_app_from_environment();
    EXPECT_TRUE(shows_no_repository(app.workspace));
    EXPECT_EQ(app.path_input.text(), std::filesystem::current_path().string());

    // A repository that opens leaves the input empty.
    const TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    const ScopedEnv found{{"TARVEL_REPO", repo.path_text()}};
    EXPECT_TRUE(tarvel_app_from_environment().path_input.text().empty());
}

TEST(TarvelApp, InputsAndInitialGeometry) {
    const auto clean = testing::clean_environment();
    const TarvelApp app = empty_app_state();
    EXPECT_EQ(app.painted.header_height, 56);
    const LayoutMetrics& m = app.painted.metrics;
    EXPECT_EQ(m.diff.row_height, 18);
    EXPECT_EQ(m.diff.text_offset, 1.1875);
    EXPECT_EQ(m.diff_header_height, 36);
    EXPECT_EQ(m.history.row_height, 68);
    EXPECT_EQ(m.history.summary_line, 16.25);
    EXPECT_EQ(m.history.single_line_top, 10);
    EXPECT_FALSE(app.hovered_remote_button);
    EXPECT_EQ(app.type_name(), "tarvel::app::TarvelApp");

    struct Case {
        const vesk_ui::widgets::TextInput* input;
        std::string_view id, label, placeholder;
        std::uint8_t kind;
        float size;
    };
    for (const Case& c :
         {Case{&app.commit_input, "git.commit-message", "Commit message", "Summary of changes…", 0, 13.0f},
          Case{&app.branch_input, "git.branch-name", "New branch name", "new branch name…", 1, 12.5f},
          Case{&app.path_input, "git.repository-path", "Repository path", "/path/to/repository", 6, 14.0f}}) {
        EXPECT_EQ(c.input->id(), c.id);
        EXPECT_EQ(c.input->label(), c.label);
        EXPECT_EQ(c.input->placeholder(), c.placeholder);
        EXPECT_EQ(c.input->kind(), c.kind) << c.id;
        EXPECT_EQ(c.input->text_size, c.size) << c.id;
        EXPECT_TRUE(c.input->text().empty());
    }
}

// The typed entry passes the request's text to the command; the window's inputs are the user's.
TEST(TarvelApp, TypedCommitAndBranchLeaveTheInputsAlone) {
    const TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "b\n");
    repo.git("add a.txt");
    TarvelApp app = testing::app_for(repo);
    app.commit_input.set_text("draft message");
    app.branch_input.set_text("draft-branch");
    const auto committed =
        app.execute_operation(kind_repository, tarvel_operation_name, R"({"Commit":{"message":"typed"}})");
    EXPECT_EQ(committed.kind, OperationOutcome::Kind::Handled) << committed.error;
    EXPECT_EQ(repo.git("log -1 --format=%s"), "typed\n");
    EXPECT_EQ(app.commit_input.text(), "draft message");
    const auto branched =
        app.execute_operation(kind_repository, tarvel_operation_name, R"({"CreateBranch":{"name":"typed-branch"}})");
    EXPECT_EQ(branched.kind, OperationOutcome::Kind::Handled) << branched.error;
    EXPECT_EQ(app.branch_input.text(), "draft-branch");

    // The window's own commit takes the input's text and empties it once the commit is made.
    repo.write("a.txt", "c\n");
    repo.git("add a.txt");
    refresh_snapshot(app);
    ASSERT_TRUE(commit_from_input(app));
    EXPECT_EQ(repo.git("log -1 --format=%s"), "draft message\n");
    EXPECT_TRUE(app.commit_input.text().empty());
}

TEST(TarvelApp, WidgetEntriesAndResourceModel) {
    const TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "b\n");
    TarvelApp app = testing::app_for(repo);
    vesk_ui::widget::Widget& widget = app;
    EXPECT_EQ(widget.typed_action_ids(), std::vector<std::string>{"tarvel.operation"});
    EXPECT_EQ(widget.execute_typed_operation(kind_repository, tarvel_operation_name, R"("StageAll")").kind,
              OperationOutcome::Kind::Handled);
    EXPECT_EQ(repo.git("status --porcelain"), "M  a.txt\n");
    app_state::StateDocument document;
    EXPECT_EQ(widget.resource_model(document).size(), 1u);
    TarvelApp empty = empty_app_state();
    EXPECT_TRUE(static_cast<vesk_ui::widget::Widget&>(empty).resource_model(document).empty());
}

}  // namespace
}  // namespace tarvel
