// The commit message box from the keyboard on a real repository: Shift+Enter breaks the line,
// Enter alone commits, and the typing that goes on after the commit is not taken for screen keys.
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "support/window_frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::WindowFrame;
namespace ev = vesk_ui::event;

WindowFrame changes_window(const TempRepo& repo) {
    auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
    app->screen = Screen::Changes;
    WindowFrame w(std::move(app), 1280, 800);
    w.draw();
    return w;
}

void type(WindowFrame& w, const std::string& ascii) {
    for (char c : ascii) w.character(std::string(1, c));
}

ev::Key enter(bool shift) {
    ev::Key key{ev::NamedKey::Enter, true, false, {}, "\r"};
    key.mods.shift = shift;
    return key;
}

TEST(CommitMessageKeys, ShiftEnterBreaksTheLineAndEnterCommitsTheWholeMessage) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("b.txt", "b\n");
    repo.git("add b.txt");
    WindowFrame w = changes_window(repo);
    ASSERT_TRUE(w.press_centre(w.app().commit_input.placed()));
    type(w, "Subject");
    EXPECT_TRUE(w.send_key(enter(true)));
    EXPECT_TRUE(w.send_key(enter(true)));
    type(w, "body d123");
    EXPECT_EQ(w.app().commit_input.text(), "Subject\n\nbody d123");
    EXPECT_EQ(repo.git("rev-list --count HEAD"), "1\n") << "Shift+Enter must not commit";

    EXPECT_TRUE(w.send_key(enter(false)));
    EXPECT_EQ(repo.git("log -1 --format=%B"), "Subject\n\nbody d123\n\n");
    EXPECT_EQ(repo.git("rev-list --count HEAD"), "2\n");
    EXPECT_EQ(w.app().screen, Screen::History);
}

TEST(CommitMessageKeys, TypingOnAfterEnterIsNotTakenForScreenKeysUntilTheBoxIsLeft) {
    struct Case {
        const char* leave;  // how the user leaves the box after the commit
    };
    for (auto [leave] : {Case{"escape"}, Case{"press"}}) {
        TempRepo repo;
        repo.commit_file("a.txt", "a\n", "first");
        repo.write("b.txt", "b\n");
        repo.git("add b.txt");
        WindowFrame w = changes_window(repo);
        ASSERT_TRUE(w.press_centre(w.app().commit_input.placed()));
        type(w, "Subject");
        ASSERT_TRUE(w.send_key(enter(false)));
        ASSERT_EQ(repo.git("log -1 --format=%s"), "Subject\n");
        ASSERT_EQ(w.app().screen, Screen::History);
        const DiffLayout layout = w.app().view_settings.diff_layout;

        // The rest of a word typed on after Enter: no screen switch, no layout flip.
        type(w, "d13");
        EXPECT_TRUE(w.send_key(enter(false)));
        EXPECT_EQ(w.app().screen, Screen::History) << leave;
        EXPECT_EQ(w.app().view_settings.diff_layout, layout) << leave;
        EXPECT_EQ(repo.git("rev-list --count HEAD"), "2\n") << leave;

        if (std::string(leave) == "escape") EXPECT_TRUE(w.key(ev::NamedKey::Escape));
        else w.press({5, 790});
        EXPECT_TRUE(w.character("1")) << leave;
        EXPECT_EQ(w.app().screen, Screen::Changes) << leave;
        EXPECT_TRUE(w.character("d")) << leave;
        EXPECT_NE(w.app().view_settings.diff_layout, layout) << leave;
    }
}

}  // namespace
}  // namespace tarvel
