// Opening a repository from the path field: one the program cannot read is named as such, not as
// missing, so the user knows which git command makes it readable.
#include "app/commands.hpp"
#include "support/app_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::TempRepo;

TEST(OpenRepository, AnUnreadableIndexFormatIsNamedNotCalledMissing) {
    TempRepo shown;
    shown.commit_file("a.txt", "a\n", "base");
    AppState app = testing::app_for(shown);
    const auto before = repository_root(app.workspace);

    struct Case {
        std::string_view name;
        std::function<void(const TempRepo&)> make;
        std::string_view named;  // in the status message
    };
    const Case cases[] = {
        {"sparse index", [](const TempRepo& r) { r.git("sparse-checkout set --sparse-index d"); }, "extension sdir"},
        {"damaged index", [](const TempRepo& r) { r.write(".git/index", "garbage, far more than thirty-two bytes"); },
         "index file corrupt: bad signature 0x62726167"},
    };
    for (const Case& c : cases) {
        TempRepo other;
        other.commit_file("d/b.txt", "b\n", "base");
        c.make(other);
        EXPECT_FALSE(open_repository(app, other.path().string()).has_value()) << c.name;
        ASSERT_TRUE(app.status_message) << c.name;
        EXPECT_NE(app.status_message->find(c.named), std::string::npos) << *app.status_message;
        EXPECT_EQ(repository_root(app.workspace), before) << c.name << ": the shown repository stays";
    }
}

}  // namespace
}  // namespace tarvel
