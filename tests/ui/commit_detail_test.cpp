// The commit detail of the History screen on real repositories: rows that end with "…" where the
// window cuts them, a wheel that stops at the detail's end, and a fresh repository's history.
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

WindowFrame history_window(const TempRepo& repo, int width) {
    auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
    app->screen = Screen::History;
    WindowFrame w(std::move(app), width, 800);
    w.draw();
    return w;
}

// The text drawn 70 px right of the row label `label`.
const vesk_ui::scene::TextCmd* row_value(WindowFrame& w, const std::string& label) {
    const auto* name = w.text_cmd(label);
    if (!name) return nullptr;
    for (const auto& c : w.scene().commands())
        if (const auto* t = std::get_if<vesk_ui::scene::TextCmd>(&c);
            t && t != name && std::abs(t->transform.y0 - name->transform.y0) < 0.5 &&
            std::abs(t->transform.x0 - (name->transform.x0 + 70)) < 0.5)
            return t;
    return nullptr;
}

std::string replaced_spaces(std::string text, const std::string& by) {
    for (std::size_t at = 0; (at = text.find(' ', at)) != std::string::npos; at += by.size()) text.replace(at, 1, by);
    return text;
}

TEST(CommitDetail, ParentsAndRefsEndWithAnEllipsisAtTheWindowEdge) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.git("checkout -q -b a-topic-branch-with-a-long-name");
    repo.commit_file("b.txt", "b\n", "topic");
    repo.git("checkout -q -");
    repo.commit_file("c.txt", "c\n", "main side");
    repo.git("merge -q --no-edit a-topic-branch-with-a-long-name");
    repo.git("branch another-rather-long-branch-name");
    repo.git("tag release-candidate-with-a-long-tag");

    for (int width : {760, 1280, 1800}) {
        WindowFrame w = history_window(repo, width);
        const Rect& detail = w.app().painted.detail_rect;
        ASSERT_FALSE(detail.empty()) << width;
        struct Row {
            std::string label, whole;
        };
        std::string refs;
        for (const auto& r : w.app().snapshot.history[0].refs) refs += (refs.empty() ? "" : ", ") + r.name;
        const std::string parents = replaced_spaces(repo.git("log -1 --format=%P").substr(0, 81), ", ");
        for (const Row& row : {Row{"parents", parents}, Row{"refs", refs}}) {
            const auto* value = row_value(w, row.label);
            ASSERT_NE(value, nullptr) << row.label << " at " << width;
            const vesk_ui::text::TextStyle style = value->style;
            const double right = value->transform.x0 + w.harness().renderer().measure_styled(value->text, style).width;
            EXPECT_LE(right, detail.x1 - 20 + 0.01) << row.label << " at " << width;
            if (value->text == row.whole) continue;  // the whole row fits
            ASSERT_TRUE(value->text.ends_with("\u2026")) << row.label << " at " << width << ": " << value->text;
            const std::string start = value->text.substr(0, value->text.size() - std::string("\u2026").size());
            EXPECT_TRUE(row.whole.starts_with(start)) << row.label << " at " << width << ": " << value->text;
        }
        if (width == 760) EXPECT_NE(row_value(w, "parents")->text, parents) << "should not fit at 760 px";
    }
}

TEST(CommitDetail, TheWheelStopsAtTheDetailsEnd) {
    struct Case {
        const char* name;
        int body_lines;
    };
    for (auto [name, body_lines] : {Case{"short", 0}, Case{"a screen and more", 60}, Case{"past the cut", 5'000}}) {
        TempRepo repo;
        std::string message = "Summary\n\n";
        for (int i = 0; i < body_lines; ++i) message += "Body line " + std::to_string(i) + " of a longer message\n";
        repo.write("b.txt", "b\n");
        repo.write(".git/MSG", message);
        repo.git("add b.txt");
        repo.git("commit -q -F .git/MSG");
        WindowFrame w = history_window(repo, 1280);
        const Rect detail = w.app().painted.detail_rect;
        ASSERT_FALSE(detail.empty()) << name;
        const vesk_ui::Point over{(detail.x0 + detail.x1) / 2, (detail.y0 + detail.y1) / 2};
        // Turn the wheel far past any end.
        for (int i = 0; i < 400; ++i) w.wheel(ev::Wheel::Unit::Lines, -10, over);
        const double end = w.app().detail_scroll;
        w.wheel(ev::Wheel::Unit::Lines, -10, over);
        EXPECT_EQ(w.app().detail_scroll, end) << name << ": the wheel goes on at the end";
        if (body_lines == 0) EXPECT_EQ(end, 0) << name << ": a detail that fits does not scroll";
        // Some of what the detail drew is still in view: never blank space alone.
        bool in_view = false;
        for (const auto& c : w.scene().commands())
            if (const auto* t = std::get_if<vesk_ui::scene::TextCmd>(&c); t && t->transform.x0 >= detail.x0) {
                const double height = w.harness().renderer().measure_styled(t->text, t->style, t->wrap_width).height;
                in_view |= t->transform.y0 < detail.y1 && t->transform.y0 + height > detail.y0 + 20;
            }
        EXPECT_TRUE(in_view) << name;
        if (body_lines == 5'000) EXPECT_TRUE(w.shows("\u2026")) << name << ": the cut is in view at the end";
    }
}

TEST(CommitDetail, AFreshRepositorysHistorySaysNoCommitsYet) {
    TempRepo repo;
    EXPECT_NE(repo.git("status").find("No commits yet"), std::string::npos);
    WindowFrame w = history_window(repo, 1280);
    EXPECT_TRUE(w.app().snapshot.history.empty());
    EXPECT_TRUE(w.shows("No commits yet"));

    repo.commit_file("a.txt", "a\n", "first");
    WindowFrame later = history_window(repo, 1280);
    EXPECT_FALSE(later.shows("No commits yet"));
}

}  // namespace
}  // namespace tarvel
