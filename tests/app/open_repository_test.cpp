// Opening a repository from the path field: one the program cannot read is named as such, not as
// missing, so the user knows which git command makes it readable.
#include "app/commands.hpp"
#include "support/app_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::TempRepo;

TEST(OpenRepository, AnUnreadableIndexFormatIsNamedNotCalledMissing) {
    TempRepo shown;
    shown.commit_file("a.txt", "a\n", "base");
    AppState app = testing::app_for(shown);
    const auto before = repository_root(app.workspace);

    TempRepo split;
    split.commit_file("b.txt", "b\n", "base");
    split.git("update-index --split-index");

    EXPECT_FALSE(open_repository(app, split.path().string()).has_value());
    ASSERT_TRUE(app.status_message);
    EXPECT_NE(app.status_message->find("extension link"), std::string::npos) << *app.status_message;
    EXPECT_EQ(repository_root(app.workspace), before) << "the shown repository stays";
}

}  // namespace
}  // namespace tarvel
