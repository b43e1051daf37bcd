// A failure reads in full: the status line keeps to one elided line with the outermost context,
// its accessibility value carries the whole chain, and resting the pointer on it shows the chain
// in a card under the header.
#include "app/command_runner.hpp"
#include "app/commands.hpp"
#include "git/printable_text.hpp"
#include "support/app_fixture.hpp"
#include "support/window_frame.hpp"
#include "ui/accessibility.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::WindowFrame;
using vesk_ui::access::AccessNode;

const AccessNode* status_node(const AccessNode& root) {
    for (const AccessNode& child : root.children)
        if (child.id == "git.status") return &child;
    return nullptr;
}

void rest_pointer(WindowFrame& w, vesk_ui::Point at) {
    const double s = w.harness().scale();
    w.harness().send(vesk_ui::event::PointerMove{{at.x * s, at.y * s}, {}});
    w.draw();
}

// Any painted text that holds `part`.
bool paints_text_with(const WindowFrame& w, std::string_view part) {
    const auto texts = w.texts();
    return std::ranges::any_of(texts, [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

TEST(FailureCard, LocalFailuresReadInFullOnTheStatusLine) {
    struct Case {
        const char* name;
        std::function<void(const TempRepo&)> arrange;
        std::function<ControlOutcome(AppState&)> act;
        std::string_view line;   // the status line: the outermost context alone
        std::string_view cause;  // found only in the whole chain
    };
    const Case cases[] = {
        {"checkout over local changes",
         [](const TempRepo& r) {
             r.git("checkout -q -b feature");
             r.commit_file("a.txt", "feature\n", "on feature");
             r.git("checkout -q main");
             r.write("a.txt", "local edit\n");
         },
         [](AppState& app) { return run_branch_panel_target(app, BranchPanelTarget::Checkout{"feature"}); },
         "checkout tree for feature",
         "checkout tree for feature: Your local changes to the following files would be overwritten by checkout: "
         "a.txt. Please commit your changes or stash them before you switch branches."},
        {"invalid branch name", [](const TempRepo&) {},
         [](AppState& app) {
             auto created = create_branch(app, "bad..name");
             return created ? ControlOutcome{} : ControlOutcome(std::unexpected(created.error()));
         },
         "create branch bad..name", "is not valid"},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        repo.commit_file("a.txt", "one\n", "first");
        c.arrange(repo);
        auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
        // 760 px: the line is elided to what is left beside the title.
        WindowFrame w(std::move(app), 760, 600);
        w.draw();
        const ControlOutcome outcome = c.act(w.app());
        ASSERT_FALSE(outcome) << c.name;
        const std::string whole = printable_text(outcome.error().chain_text(), {.max_code_points = 2000});
        ASSERT_NE(whole.find(c.cause), std::string::npos) << c.name << ": " << whole;
        w.draw();

        EXPECT_EQ(w.app().status_message, c.line) << c.name;
        const AccessNode root = *w.app().accessibility();
        const AccessNode* status = status_node(root);
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(status->label, c.line) << c.name;
        EXPECT_EQ(status->value, whole) << c.name;

        // Away from the line no card; resting on it, the whole chain is painted under the header.
        EXPECT_FALSE(paints_text_with(w, c.cause)) << c.name;
        const Rect line = w.app().painted.status_text_rect;
        rest_pointer(w, {line.x0 + 4, line.center().y});
        EXPECT_TRUE(w.shows(whole)) << c.name;
        const Rect card = w.app().painted.failure_card_rect;
        EXPECT_GE(card.y0, w.app().painted.header_height) << c.name;
        EXPECT_LE(card.x1, 760) << c.name;
        EXPECT_GT(card.height(), 0) << c.name;
        rest_pointer(w, {line.x0 + 4, line.y1 + 200});
        EXPECT_FALSE(w.shows(whole)) << c.name;
        EXPECT_EQ(w.app().painted.failure_card_rect, Rect{}) << c.name;

        // A success leaves nothing to read further: the value is the line again.
        testing::run_in(repo.path(), "git checkout -q -- a.txt");
        ASSERT_TRUE(stage_all(w.app())) << c.name;
        w.draw();
        const AccessNode after = *w.app().accessibility();
        EXPECT_EQ(status_node(after)->value, status_node(after)->label) << c.name;
        rest_pointer(w, {line.x0 + 4, line.center().y});
        EXPECT_EQ(w.app().painted.failure_card_rect, Rect{}) << c.name;
    }
}

}  // namespace
}  // namespace tarvel
