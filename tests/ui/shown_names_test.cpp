// Names as the window tells them: a bidirectional formatting character is shown, never applied,
// so that no branch or file reads as another; a reference git refuses is not offered; and changed
// files whose names cannot be shown are counted on the status line.
#include "support/app_fixture.hpp"
#include "support/window_frame.hpp"
#include "ui/tarvel_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::WindowFrame;
using vesk_ui::access::AccessNode;

constexpr std::string_view rlo = "\u202E";  // RIGHT-TO-LEFT OVERRIDE
constexpr std::string_view shown_mark = "\uFFFD";

// Every label, description and value (not the ids, which name things byte for byte) of the window's children, one a line.
std::string told(const TarvelApp& app) {
    std::string out;
    const AccessNode root = *app.accessibility();
    for (const AccessNode& child : root.children)
        out += fmt::format("{} | {} | {}\n", child.label, child.description.value_or(""), child.value.value_or(""));
    return out;
}

WindowFrame window_on(const TempRepo& repo, Screen screen) {
    auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
    app->screen = screen;
    WindowFrame w(std::move(app), 1280, 800);
    w.draw();
    return w;
}

TEST(ShownNames, BidirectionalControlsAreShownNotAppliedWhereverANameIsTold) {
    TempRepo repo;
    const std::string head = repo.commit_file("a.txt", "a\n", "first");
    const std::string fake_main = std::string(rlo) + "niam";
    repo.git("branch '" + fake_main + "'");
    const std::string exe = "photo" + std::string(rlo) + "txt.exe";
    repo.write(exe, "MZ\n");
    // git refuses this name; it is a file under refs/ all the same.
    repo.write(".git/refs/heads/esc\033name", head + "\n");

    struct Case {
        Screen screen;
        std::string raw, shown;
    };
    const Case cases[] = {
        {Screen::Changes, exe, "photo" + std::string(shown_mark) + "txt.exe"},
        {Screen::Branches, fake_main, "Check out " + std::string(shown_mark) + "niam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.screen));
        WindowFrame w = window_on(repo, c.screen);
        const std::string tree = told(w.app());
        EXPECT_EQ(tree.find(rlo), std::string::npos) << tree;
        EXPECT_NE(tree.find(c.shown), std::string::npos) << tree;
        if (c.screen == Screen::Branches) {
            EXPECT_EQ(tree.find("esc"), std::string::npos) << "a name git refuses is never offered: " << tree;
        }
    }
}

TEST(ShownNames, TheStatusLineCountsChangedFilesWhoseNamesCannotBeShown) {
    TempRepo repo;
    repo.commit_file("bad\377\376name.txt", "a\n", "first");
    repo.commit_file("ok.txt", "a\n", "second");
    repo.write("bad\377\376name.txt", "changed\n");
    repo.write("untracked\303(bad.txt", "new\n");
    repo.write("ok.txt", "changed\n");
    WindowFrame w = window_on(repo, Screen::Changes);
    const std::string line = "1 pending change, 2 changed files have names that cannot be shown";
    EXPECT_TRUE(w.shows(line));
    const std::string tree = told(w.app());
    EXPECT_NE(tree.find(line + " | "), std::string::npos) << tree;
}

}  // namespace
}  // namespace tarvel
