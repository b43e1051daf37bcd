// A commit message of megabytes, committed with the git CLI or held in the commit box: each
// frame lays out only a bounded part of it, whatever its length.
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "support/window_frame.hpp"
#include "ui/accessibility.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::WindowFrame;

constexpr std::size_t message_bytes = 5'000'000;
// Far above what a window shows, far below the message.
constexpr std::size_t frame_layout_bound = 1'000'000;

// A first line of megabytes, then a body of megabytes in eighty-character lines.
std::string long_message() {
    std::string text;
    while (text.size() < message_bytes / 2) text += "summary ";
    text += "\n\n";
    const std::string line = std::string(70, 'b') + " body line\n";
    while (text.size() < message_bytes) text += line;
    return text;
}

std::unique_ptr<TarvelApp> app_on(const TempRepo& repo, Screen screen) {
    auto app = std::make_unique<TarvelApp>(testing::app_started_on(repo));
    app->screen = screen;
    return app;
}

std::size_t shaped_bytes(WindowFrame& w) { return w.harness().renderer().cache_stats().shaped_bytes; }

TEST(LongMessage, TheHistoryFrameLaysOutABoundedPartOfAFiveMegabyteCommit) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.git("add a.txt");
    {
        std::ofstream(repo.path() / ".git" / "MSG") << long_message();
    }
    repo.git("commit -q --cleanup=verbatim -F .git/MSG");
    WindowFrame w(app_on(repo, Screen::History), 1280, 800);
    ASSERT_EQ(w.app().snapshot.history.size(), 1u);
    ASSERT_GT(w.app().snapshot.history[0].body.size(), message_bytes / 3);
    w.draw();
    EXPECT_LT(shaped_bytes(w), frame_layout_bound);
    std::size_t drawn = 0;
    for (const auto& t : w.scene().texts()) drawn += t.size();
    EXPECT_LT(drawn, frame_layout_bound);
    // Scrolled down the detail, frame after frame.
    for (int i = 0; i < 20; ++i) {
        w.app().detail_scroll += 2000;
        w.draw();
    }
    EXPECT_LT(shaped_bytes(w), 2 * frame_layout_bound);
    // The row's accessible label reads the summary's start, not megabytes of it.
    for (const SemanticEntry& e : build_access_tree(w.app()))
        if (e.id.starts_with("git.commit:")) EXPECT_LT(e.node.label.size(), 4096u) << e.id;
}

TEST(LongMessage, TheCommitBoxHoldsFiveMegabytesAndLaysOutABoundedPart) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "b\n");
    repo.git("add a.txt");
    WindowFrame w(app_on(repo, Screen::Changes), 1280, 800);
    w.app().commit_input.set_text(long_message());
    w.draw();
    EXPECT_LT(shaped_bytes(w), frame_layout_bound);
    EXPECT_TRUE(w.shows("Commit 1 file"));
}

}  // namespace
}  // namespace tarvel
