// The root widget through the frame harness on the demonstration repository: layout by width and
// screen, the header's forms, the flap and its scrim, keys, wheel and presses on recorded zones.
#include "ui/root_widget.hpp"
#include "app/selection.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "support/window_frame.hpp"
#include "ui/flap_motion.hpp"
#include "ui/header_band.hpp"
#include "ui/narrow_layout.hpp"

#include "message_bundles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace tarvel {
namespace {

using testing::demo_app;
using testing::WindowFrame;
using vesk_ui::widgets::FlapTarget;
namespace ev = vesk_ui::event;

// Builds the demonstration app with the screen and explicit flap target set before the first draw,
// so that draw lays out with them. It uses an 800-high window and draws once, so the painted zones
// exist before any press, key or wheel reaches the frame.
WindowFrame demo_window(int width, Screen screen = Screen::Changes, FlapTarget flap = FlapTarget::Auto) {
    auto app = demo_app();
    app->screen = screen;
    app->flap.explicit_target = flap;
    WindowFrame w(std::move(app), width, 800);
    w.draw();
    return w;
}

// The History screen of `repo` in a 1280 x 800 window, drawn once.
WindowFrame history_window(const testing::TempRepo& repo) {
    // The app built for `repo` is moved into the frame, which owns it from then on. The screen is
    // set before the first draw, so the returned frame already holds painted history rows and the
    // list rectangle.
    auto start = std::make_unique<TarvelApp>(testing::app_for(repo));
    start->screen = Screen::History;
    WindowFrame w(std::move(start), 1280, 800);
    w.draw();
    return w;
}

// Table of widths around the breakpoints, checked on each screen. At 760 nothing is narrow. At 759
// Changes and History turn narrow and take two header rows, while Branches keeps a single row. At
// 420 every screen has two rows, and at 300 every screen has three. Branches is never narrow at
// any width here.
TEST(RootLayout, WidthsByScreen) {
    struct Case {
        int width;
        Screen screen;
        bool narrow;
        HeaderForm form;
    };
    // Each row gives the width, the screen, whether the layout should be narrow, and the header
    // form expected for that pair.
    const Case cases[] = {
        {1280, Screen::Changes, false, HeaderForm::SingleRow},  {1280, Screen::History, false, HeaderForm::SingleRow},
        {1280, Screen::Branches, false, HeaderForm::SingleRow}, {760, Screen::Changes, false, HeaderForm::SingleRow},
        {760, Screen::History, false, HeaderForm::SingleRow},   {760, Screen::Branches, false, HeaderForm::SingleRow},
        {759, Screen::Changes, true, HeaderForm::TwoRows},      {759, Screen::History, true, HeaderForm::TwoRows},
        {759, Screen::Branches, false, HeaderForm::SingleRow},  {420, Screen::Changes, true, HeaderForm::TwoRows},
        {420, Screen::History, true, HeaderForm::TwoRows},      {420, Screen::Branches, false, HeaderForm::TwoRows},
        {300, Screen::Changes, true, HeaderForm::ThreeRows},    {300, Screen::History, true, HeaderForm::ThreeRows},
        {300, Screen::Branches, false, HeaderForm::ThreeRows},
    };
    for (const Case& c : cases) {
        // The trace prints the width and the screen's integer value, so a failing expectation
        // names its table row.
        SCOPED_TRACE(::testing::Message() << c.width << " screen " << static_cast<int>(c.screen));
        // The flap is asked open, so the scrim shows wherever the layout is narrow.
        WindowFrame w = demo_window(c.width, c.screen, FlapTarget::Open);
        TarvelApp& app = w.app();
        EXPECT_EQ(is_narrow_layout(app), c.narrow);
        // The metrics are measured with the frame's own renderer, so the expected form comes from
        // the same text widths the frame used.
        const HeaderMetrics m = header_metrics(app, w.harness().renderer());
        EXPECT_EQ(header_form(m), c.form);
        // The painted header height must equal the height the metrics give for the form in the
        // table, not just any consistent height.
        EXPECT_DOUBLE_EQ(app.painted.header_height, header_height_of(m, c.form));
        // The navigation toggle is painted, with a non-empty rectangle, exactly when the layout is
        // narrow.
        EXPECT_EQ(app.painted.nav_toggle_rect.empty(), !c.narrow);
        EXPECT_EQ(w.has_scrim(), c.narrow);
        ASSERT_EQ(app.painted.tab_zones.size(), 3u);
        // The first tab's label is measured here with the same renderer the frame drew with.
        const double label = w.harness().renderer().measure_weighted("Changes", 13, 1).width;
        // (At 300 the tabs share out the narrower row: Header.TabsStayInsideTheWindow.)
        if (c.width > 300) {
            // The tab's width is its label plus a padding of 16 below 420 and 28 from 420 up. At
            // 759, for example, the first tab must be the label's width plus 28, within 1e-9.
            EXPECT_NEAR(app.painted.tab_zones[0].rect.width(), label + (c.width < 420 ? 16 : 28), 1e-9);
        }
        // The title block starts 44 further right where the toggle needs room.
        EXPECT_DOUBLE_EQ(app.painted.header_rect.x0, c.narrow ? 64 : 20);
    }
}

TEST(RootLayout, NarrowFlapKeepsTheToggleAboveTheScrim) {
    WindowFrame w = demo_window(700, Screen::Changes, FlapTarget::Open);
    const auto& cmds = w.scene().commands();
    // The scrim index starts at `cmds.size()` to mean "none found", and the ASSERT below relies on
    // that. The toggle index starts at 0.
    std::size_t scrim = cmds.size(), last_toggle_fill = 0;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const auto* f = std::get_if<vesk_ui::scene::FillCmd>(&cmds[i]);
        if (!f) continue;
        // The scrim is recognised as a black fill with an alpha strictly between 0 and 1. Taking
        // the minimum keeps the earliest such fill in paint order.
        if (f->brush.r == 0 && f->brush.g == 0 && f->brush.b == 0 && f->brush.a > 0 && f->brush.a < 1)
            scrim = std::min(scrim, i);
        // A fill counts as part of the toggle when its bounds lie wholly inside the painted toggle
        // rectangle. Each later match overwrites the index, so the last one is kept.
        const auto b = f->path.bounds();
        if (b.x0 >= w.app().painted.nav_toggle_rect.x0 && b.x1 <= w.app().painted.nav_toggle_rect.x1 &&
            b.y0 >= w.app().painted.nav_toggle_rect.y0 && b.y1 <= w.app().painted.nav_toggle_rect.y1)
            last_toggle_fill = i;
    }
    // This makes sure a scrim was found before its index is compared with the toggle's.
    ASSERT_LT(scrim, cmds.size());
    // Fills are painted in command order, so a toggle fill after the scrim is drawn above it and
    // stays visible and pressable.
    EXPECT_GT(last_toggle_fill, scrim);
    // The scrim covers the header too, at 0.86 of full black while the flap is all out.
    for (const auto& f : w.fills())
        if (f.brush.r == 0 && f.brush.a > 0 && f.brush.a < 1) {
            EXPECT_DOUBLE_EQ(f.path.bounds().y0, 0);
            EXPECT_NEAR(f.brush.a, 0.86, 1e-6);
        }
}

// However narrow the window, the tab card and its tabs stay inside it, each label inside its
// tab, and a press on a tab shows its screen.
TEST(Header, TabsStayInsideTheWindow) {
    // The widths run past the 300 of the layout table down to 100, where the three tabs must still
    // fit in the window.
    for (const int width : {420, 351, 330, 300, 240, 160, 100}) {
        SCOPED_TRACE(width);
        // The flap target is Closed here, so the flap stays shut while the tabs are pressed below.
        WindowFrame w = demo_window(width, Screen::Changes, FlapTarget::Closed);
        const auto zones = w.app().painted.tab_zones;
        ASSERT_EQ(zones.size(), 3u);
        // One rectangle spans from the first tab's left edge to the third tab's right edge, at the
        // first tab's height. This assumes all three tabs share a row in that order.
        const Rect tabs{zones[0].rect.x0, zones[0].rect.y0, zones[2].rect.x1, zones[0].rect.y1};
        // The card is the fill behind all three tabs, as high as they are.
        std::optional<Rect> card;
        for (const vesk_ui::scene::FillCmd& f : w.fills()) {
            const Rect b = f.path.bounds();
            // Only the first fill that covers the span horizontally and matches its top and bottom
            // exactly is taken as the card. The `!card` test keeps later matches from replacing
            // it.
            if (!card && b.x0 <= tabs.x0 && b.x1 >= tabs.x1 && b.y0 == tabs.y0 && b.y1 == tabs.y1) card = b;
        }
        ASSERT_TRUE(card);
        EXPECT_GE(card->x0, 0);
        EXPECT_LE(card->x1, width);
        for (const TabZone& zone : zones) {
            for (const auto& command : w.scene().commands()) {
                // A text belongs to a zone when its origin lies strictly between the zone's top
                // and bottom and within [x0, x1). Its measured right end may then pass the zone's
                // right edge by no more than 1e-9.
                if (const auto* t = std::get_if<vesk_ui::scene::TextCmd>(&command);
                    t && !t->text.empty() && t->transform.y0 > zone.rect.y0 && t->transform.y0 < zone.rect.y1 &&
                    t->transform.x0 >= zone.rect.x0 && t->transform.x0 < zone.rect.x1) {
                    EXPECT_LE(t->transform.x0 + w.harness().renderer().measure_styled(t->text, t->style).width,
                              zone.rect.x1 + 1e-9)
                        << t->text;
                }
            }
        }
        // The order starts with History because the window opens on Changes, so every press must
        // switch the screen for the expectation to pass.
        for (const Screen screen : {Screen::History, Screen::Branches, Screen::Changes}) {
            for (const TabZone& zone : w.app().painted.tab_zones)
                if (zone.screen == screen) w.press_centre(zone.rect);
            EXPECT_EQ(w.app().screen, screen);
        }
    }
}

TEST(StatusLine, PendingCountRunningRemoteAndMessage) {
    // The bundles are installed, and the test stops if that fails, before any draw is checked for
    // the counted texts below.
    ASSERT_TRUE(install_message_bundles());
    WindowFrame w = demo_window(1280);
    TarvelApp& app = w.app();
    // A single unstaged, modified entry is copied `entries` times into the unstaged list. Staged
    // and untracked are cleared, so the total is exactly `entries`. One entry must read "1 pending
    // change", while zero and two take the plural.
    const ChangeEntry entry{"a.txt", std::nullopt, 1, 0, ChangeArea::Unstaged, ChangeKind::Modified};
    struct Case {
        std::size_t entries;
        std::string text;
    };
    for (const auto& [entries, text] :
         {Case{0, "0 pending changes"}, {1, "1 pending change"}, {2, "2 pending changes"}}) {
        app.snapshot.staged.clear();
        app.snapshot.untracked.clear();
        app.snapshot.unstaged.assign(entries, entry);
        // Each change to the snapshot needs a draw, since both the shown text and
        // `painted.status_line_text` come from the frame.
        w.draw();
        EXPECT_TRUE(w.shows(text)) << text;
        EXPECT_EQ(app.painted.status_line_text, text);
    }
    // A status message replaces the count. It is painted in the light theme's danger colour, which
    // the following lines check on the text command itself.
    app.status_message = "git add a.txt";
    w.draw();
    EXPECT_EQ(app.painted.status_line_text, "git add a.txt");
    ASSERT_NE(w.text_cmd("git add a.txt"), nullptr);
    EXPECT_EQ(w.text_cmd("git add a.txt")->brush, vesk_ui::theme::Theme::light().colors.danger);

    // A remote operation waiting for its outcome speaks over the message; once it arrived, it does not.
    auto [sender, receiver] = outcome_channel();
    // While the job holds no outcome, the status line reads "Working with remote…" over the
    // message. `needs_frame` stays true so frames keep coming until the outcome arrives.
    app.remote_job.emplace(RemoteJob{std::move(receiver), {}, std::nullopt, false});
    w.draw();
    EXPECT_EQ(app.painted.status_line_text, "Working with remote\u2026");
    EXPECT_TRUE(app.needs_frame());
    // The next frame's update takes the worker's message: the failure shows, frames stop.
    std::move(sender).send(std::unexpected(ErrorChain::message("refused").with_context("git fetch origin")));
    w.draw();
    EXPECT_EQ(app.painted.status_line_text, "git fetch origin: refused");
    EXPECT_FALSE(app.remote_job);
    EXPECT_FALSE(app.needs_frame());
}

// Three name lengths against one long branch name. An 8-character name is shown with the pill. A
// 60-character name is still shown whole but the pill is dropped. A 200-character name is elided
// and also loses the pill.
TEST(HeaderBand, ALongNameIsElidedAndThePillGoesWhenItWouldPassTheLimit) {
    struct Case {
        std::string name;
        bool elided, pill;
    };
    for (const auto& [name, elided, pill] :
         {Case{"renderer", false, true}, {std::string(60, 'n'), false, false}, {std::string(200, 'n'), true, false}}) {
        auto app = demo_app();
        app->snapshot.name = name;
        // The branch is long, so its pill takes enough room that the 60-character name already
        // pushes it past the limit.
        app->snapshot.head = "feature/a-rather-long-branch-name";
        WindowFrame w(std::move(app), 1280, 800);
        w.draw();
        EXPECT_EQ(w.shows(name), !elided) << name.size();
        bool elided_name = false;
        // The elided name is found as a painted text that starts with "nnn" and ends with the
        // ellipsis character.
        for (const auto& t : w.texts()) elided_name |= t.starts_with("nnn") && t.ends_with("\u2026");
        EXPECT_EQ(elided_name, elided) << name.size();
        EXPECT_EQ(w.shows("feature/a-rather-long-branch-name"), pill) << name.size();
        // The title block's rectangle ends at the pill, or at the name without it.
        const Rect& header = w.app().painted.header_rect;
        EXPECT_DOUBLE_EQ(header.x0, 20);
        // Whatever the name, the title block's right edge stays at or within the single-row title
        // limit from the metrics, allowing 1e-9.
        EXPECT_LE(header.x1, header_metrics(w.app(), w.harness().renderer()).title_limit_single + 1e-9);
        EXPECT_DOUBLE_EQ(w.app().painted.status_text_rect.x0, 20);
    }
}

TEST(FlapMotion, FirstFrameAtRestThenEasesWithTheClock) {
    WindowFrame w = demo_window(700);
    // Advancing by zero and then setting `last_frame` to the clock's current time means the next
    // frame's elapsed time is exactly the following advance.
    w.harness().advance(std::chrono::nanoseconds(0));
    TarvelApp& app = w.app();
    app.last_frame = vesk_ui::clock::now();
    w.draw();
    // At 700 wide the layout is narrow, so with the Auto target the flap sits closed at 0 and asks
    // for no frame.
    EXPECT_EQ(app.flap.position, 0.0);  // narrow: closed, snapped by the first sync
    EXPECT_FALSE(app.needs_frame());

    // The press sets an explicit Open target and starts the motion, so frames are wanted until it
    // settles.
    ASSERT_TRUE(w.press_centre(app.painted.nav_toggle_rect));
    EXPECT_EQ(app.flap.explicit_target, FlapTarget::Open);
    EXPECT_TRUE(app.needs_frame());

    w.harness().advance(std::chrono::milliseconds(16));
    w.draw();
    // One 16 ms frame covers 1 − e^(−14 × 0.016) = 1 − e^(−0.224) ≈ 0.2007 of the distance to
    // fully open.
    EXPECT_NEAR(app.flap.position, 1 - std::exp(-14 * 0.016), 1e-9);

    // A long pause moves it only as far as a 0.1 s step would.
    const double before = app.flap.position;
    w.harness().advance(std::chrono::seconds(5));
    w.draw();
    // The 5 s pause is limited to a 0.1 s step, so the remaining gap shrinks by e^(−1.4) ≈ 0.2466.
    // The flap covers about 0.7534 of what was left.
    EXPECT_NEAR(app.flap.position, before + (1 - std::exp(-1.4)) * (1 - before), 1e-9);

    int frames = 0;
    // The cap of 100 frames makes a flap that never settles fail the test rather than loop
    // forever.
    while (app.needs_frame() && frames < 100) {
        w.harness().advance(std::chrono::milliseconds(16));
        w.draw();
        ++frames;
    }
    EXPECT_EQ(app.flap.position, 1.0);  // exactly, once within 0.001
    EXPECT_FALSE(app.needs_frame());
    EXPECT_LT(frames, 100);
}

TEST(Keys, ScreensLayoutArrowsAndTheOpenFlap) {
    {
        WindowFrame w = demo_window(1280);
        EXPECT_TRUE(w.character("2"));
        EXPECT_EQ(w.app().screen, Screen::History);
        EXPECT_TRUE(w.character("3"));
        EXPECT_EQ(w.app().screen, Screen::Branches);
        EXPECT_TRUE(w.character("1"));
        EXPECT_EQ(w.app().screen, Screen::Changes);
        EXPECT_TRUE(w.character("d"));
        EXPECT_EQ(w.app().view_settings.diff_layout, DiffLayout::Split);
        // Capital "D" and "x" are not handled: each returns false and leaves the layout at Split.
        EXPECT_FALSE(w.character("D"));
        EXPECT_FALSE(w.character("x"));
        EXPECT_EQ(w.app().view_settings.diff_layout, DiffLayout::Split);
        // A key event whose second field is false is sent here as a release, and the test expects
        // it to be left unhandled, so the screen stays Changes.
        EXPECT_FALSE(w.send_key(ev::Key{std::string("2"), false, false, {}, {}}));  // a release
        EXPECT_EQ(w.app().screen, Screen::Changes);
        // With nothing to close and nothing focused, Escape is reported as unhandled.
        EXPECT_FALSE(w.key(ev::NamedKey::Escape));
    }
    {
        // With the commit message focused, "1" is typed, not taken as a screen switch.
        WindowFrame w = demo_window(1280, Screen::Changes);
        // The press lands on the centre of the rectangle the commit input was placed in at the
        // last draw.
        ASSERT_TRUE(w.press_centre(w.app().commit_input.placed()));
        EXPECT_EQ(w.app().input_focus, InputFocus::CommitMessage);
        EXPECT_TRUE(w.character("2"));
        EXPECT_EQ(w.app().screen, Screen::Changes);
        EXPECT_EQ(w.app().commit_input.text(), "2");
        EXPECT_TRUE(w.key(ev::NamedKey::Escape));
        EXPECT_EQ(w.app().input_focus, InputFocus::None);
    }
    {
        WindowFrame w = demo_window(1280, Screen::History);
        w.app().detail_scroll = 50;
        EXPECT_TRUE(w.key(ev::NamedKey::ArrowUp));  // at row 0: stays, detail back to the top
        EXPECT_EQ(w.app().history_selection, 0u);
        EXPECT_EQ(w.app().detail_scroll, 0);
        EXPECT_TRUE(w.key(ev::NamedKey::ArrowDown));
        EXPECT_EQ(w.app().history_selection, 1u);
        // The selection is put on the last row, so the next ArrowDown has nowhere to go and leaves
        // it there while still returning true.
        w.app().history_selection = w.app().snapshot.history.size() - 1;
        EXPECT_TRUE(w.key(ev::NamedKey::ArrowDown));
        EXPECT_EQ(w.app().history_selection, w.app().snapshot.history.size() - 1);
    }
    {
        WindowFrame w = demo_window(1280, Screen::Branches);
        // The Branches screen takes no arrow keys here, so ArrowDown returns false.
        EXPECT_FALSE(w.key(ev::NamedKey::ArrowDown));
    }
    {
        // Narrow with the flap out: "d" is swallowed, the arrows still move, Escape closes it.
        WindowFrame w = demo_window(700, Screen::History, FlapTarget::Open);
        EXPECT_TRUE(w.character("d"));
        EXPECT_EQ(w.app().view_settings.diff_layout, DiffLayout::Unified);
        // "2" is handled with the flap out. The screen was already History, so it stays there.
        EXPECT_TRUE(w.character("2"));
        EXPECT_TRUE(w.key(ev::NamedKey::ArrowDown));
        EXPECT_EQ(w.app().history_selection, 1u);
        EXPECT_TRUE(w.key(ev::NamedKey::Escape));
        EXPECT_EQ(w.app().flap.explicit_target, FlapTarget::Closed);
        // Even with the flap just closed, a digit still switches the screen.
        EXPECT_TRUE(w.character("3"));
        EXPECT_EQ(w.app().screen, Screen::Branches);
    }
}

// A commit body longer than the window, so the detail has somewhere to scroll.
std::string detail_beyond_the_window() {
    // Eighty lines are enough to make the detail taller than the 800-high window.
    std::string body;
    for (int i = 0; i < 80; ++i) body += "A line of the body\n";
    return body;
}

TEST(Wheel, ScrollTargetsAndTheirBounds) {
    // Both points are at height 400. The one at x 100 is over the left list, and the one at x 1000
    // is over the content beside it.
    const vesk_ui::Point over_list{100, 400}, over_content{1000, 400};
    struct Case {
        Screen screen;
        vesk_ui::Point at;
        ev::Wheel::Unit unit;
        double dy;
        double scale;
        double changes, diff, history, detail;
    };
    // A negative dy scrolls down. One line gives 36, and −72 pixels at scale 2 gives 72 / 2 = 36
    // as well. A positive dy at the top is clamped to 0.
    const Case cases[] = {
        // A line is 36 logical pixels; pixel deltas are divided by the scale.
        {Screen::History, over_content, ev::Wheel::Unit::Lines, -1, 1, 0, 0, 0, 36},
        {Screen::History, over_content, ev::Wheel::Unit::Pixels, -72, 2, 0, 0, 0, 36},
        {Screen::History, over_content, ev::Wheel::Unit::Lines, 3, 1, 0, 0, 0, 0},
        {Screen::Changes, over_list, ev::Wheel::Unit::Lines, -2, 1, 0, 0, 0, 0},
        {Screen::Changes, over_list, ev::Wheel::Unit::Lines, 2, 1, 0, 0, 0, 0},
        // The demonstration's lists and diff fit an 800-high window: nothing to scroll.
        {Screen::Changes, over_content, ev::Wheel::Unit::Lines, -5, 1, 0, 0, 0, 0},
        {Screen::Branches, over_content, ev::Wheel::Unit::Lines, -5, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.screen) << " dy " << c.dy << " scale " << c.scale);
        WindowFrame w = demo_window(1280, c.screen);
        // The first commit's body is made long before the draw, so the detail has somewhere to
        // scroll.
        w.app().snapshot.history[0].body = detail_beyond_the_window();
        // The scale is set before the draw, so pixel deltas are divided by it on the wheel event
        // that follows.
        w.harness().set_scale(c.scale);
        w.draw();
        // Every case expects the wheel to be reported handled, even where nothing moves.
        EXPECT_TRUE(w.wheel(c.unit, c.dy, c.at));
        EXPECT_DOUBLE_EQ(w.app().changes_scroll, c.changes);
        EXPECT_DOUBLE_EQ(w.app().diff_scroll, c.diff);
        EXPECT_DOUBLE_EQ(w.app().history_scroll, c.history);
        EXPECT_DOUBLE_EQ(w.app().detail_scroll, c.detail);
    }
}

// While the list slides in, the wheel scrolls the list where it is drawn and the detail beside it.
TEST(Wheel, HistoryListTakesTheWheelWhereTheFrameDrewIt) {
    WindowFrame w = demo_window(1280, Screen::History, FlapTarget::Closed);
    TarvelApp& app = w.app();
    app.snapshot.history[0].body = detail_beyond_the_window();
    // As in the flap test, the frame clock is pinned, so the next draw advances the motion by
    // exactly 16 ms.
    w.harness().advance(std::chrono::nanoseconds(0));
    app.last_frame = vesk_ui::clock::now();
    w.draw();
    // At 1280 wide with the flap closed, no history list is painted.
    ASSERT_TRUE(app.painted.history_list_rect.empty());
    app.flap.explicit_target = FlapTarget::Open;
    w.harness().advance(std::chrono::milliseconds(16));
    w.draw();
    const Rect list = app.painted.history_list_rect;
    ASSERT_FALSE(list.empty());
    // After one 16 ms frame the list is still sliding in: its right edge lies short of 400. The
    // fixed point at x 100 therefore cannot be assumed to be over it, and the test uses the
    // painted rectangle instead.
    ASSERT_LT(list.x1, 400);
    w.wheel(ev::Wheel::Unit::Lines, -1, {list.x1 + 20, 400});
    EXPECT_DOUBLE_EQ(app.detail_scroll, 36);
    // This turn is over the partly drawn list, so the detail stays at the 36 that the first turn
    // gave it.
    w.wheel(ev::Wheel::Unit::Lines, -1, {list.x1 - 20, 400});
    EXPECT_DOUBLE_EQ(app.detail_scroll, 36);
}

// The history list scrolls until its oldest commit is in view and no further: a press there
// selects it, and more turns move nothing.
TEST(Wheel, HistoryListStopsAtItsEnd) {
    // Sixty empty commits give a list longer than the window. The shell loop must exit with status
    // 0 before the test goes on.
    const auto env = testing::clean_environment();
    testing::TempRepo repo;
    ASSERT_EQ(testing::run_in(repo.path(), "for i in $(seq 1 60); do git commit -q --allow-empty -m \"commit $i\"; done")
                  .status,
              0);
    WindowFrame w = history_window(repo);
    TarvelApp& app = w.app();
    const vesk_ui::Point over_list{100, 400};
    // Every commit has a row rectangle, including rows below the list. The check just after shows
    // the oldest row starting beyond the list's bottom.
    ASSERT_EQ(app.painted.history_row_rects.size(), 60u);
    const Rect list = app.painted.history_list_rect;
    ASSERT_GT(app.painted.history_row_rects.back().y0, list.y1);  // out of view at first
    // "commit 1" was committed first, so it is the oldest and the last row.
    EXPECT_FALSE(w.shows("commit 1"));

    // A turn of 1000 lines is far more than the list holds, so the scroll is clamped at its end.
    w.wheel(ev::Wheel::Unit::Lines, -1000, over_list);
    const std::vector<Rect> rows = app.painted.history_row_rects;
    const Rect oldest = rows.back();
    // The oldest row lies wholly inside the list.
    EXPECT_DOUBLE_EQ(oldest.intersect(list).height(), oldest.height());
    EXPECT_LT(list.y1 - oldest.y1, oldest.height());  // no row's worth of empty list below it
    EXPECT_TRUE(w.shows("commit 1"));
    // One more downward turn leaves every row rectangle unchanged.
    w.wheel(ev::Wheel::Unit::Lines, -1, over_list);
    EXPECT_EQ(app.painted.history_row_rects, rows);
    w.press_centre(oldest);
    // Rows run newest first, so the oldest of the 60 commits has index 59.
    EXPECT_EQ(app.history_selection, 59u);
    EXPECT_EQ(app.snapshot.history[app.history_selection].summary, "commit 1");
}

// The arrow keys keep the selected history row in view, down to the oldest and back up.
TEST(Keys, HistoryArrowsScrollTheSelectionIntoView) {
    const auto env = testing::clean_environment();
    testing::TempRepo repo;
    ASSERT_EQ(testing::run_in(repo.path(), "for i in $(seq 1 60); do git commit -q --allow-empty -m \"commit $i\"; done")
                  .status,
              0);
    WindowFrame w = history_window(repo);
    TarvelApp& app = w.app();
    const Rect list = app.painted.history_list_rect;
    // Each ArrowDown moves the selection by one, and the newly selected row must lie fully inside
    // the list.
    for (std::size_t i = 1; i < 60; ++i) {
        w.key(ev::NamedKey::ArrowDown);
        ASSERT_EQ(app.history_selection, i);
        const Rect row = app.painted.history_row_rects[i];
        ASSERT_EQ(row.intersect(list).height(), row.height()) << "row " << i << " is out of view";
    }
    EXPECT_TRUE(w.shows("commit 1"));
    // The `i-- > 0` form runs i from 58 down to 0, checking each row after its ArrowUp.
    for (std::size_t i = 59; i-- > 0;) {
        w.key(ev::NamedKey::ArrowUp);
        const Rect row = app.painted.history_row_rects[i];
        ASSERT_EQ(row.intersect(list).height(), row.height()) << "row " << i << " is out of view";
    }
    // Back at the newest row, the list has scrolled back to its top.
    EXPECT_DOUBLE_EQ(app.history_scroll, 0);
}

// The change lists scroll until their last row is in view and no further, and as many turns
// back bring them to the top.
TEST(Wheel, ChangeListStopsAtItsEnd) {
    const auto env = testing::clean_environment();
    testing::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    // One committed file plus 40 untracked ones, named new-00 to new-39, give an untracked list
    // that overflows.
    for (int i = 0; i < 40; ++i) repo.write(fmt::format("new-{:02}.txt", i), "new\n");
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), 1280, 800);
    w.draw();
    TarvelApp& app = w.app();
    const vesk_ui::Point over_list{100, 300};
    int turns = 0;
    // The wheel turns one line at a time until a turn leaves `changes_scroll` unchanged. `turns`
    // also counts that last, idle turn, and the cap of 112 stops a scroll that never settles.
    for (double last = -1; app.changes_scroll != last && turns < 112; ++turns) {
        last = app.changes_scroll;
        w.wheel(ev::Wheel::Unit::Lines, -1, over_list);
    }
    EXPECT_LT(turns, 112);
    // The last untracked file is in view, and a press on it selects it.
    const auto last_row =
        std::find_if(app.painted.change_rows.begin(), app.painted.change_rows.end(), [](const ChangeRow& row) {
            // The last untracked row is the selectable row with index 39 in the Untracked area.
            return row.target.kind == ChangeTargetKind::SelectRow && row.target.area == ChangeArea::Untracked &&
                   row.target.index == 39;
        });
    ASSERT_NE(last_row, app.painted.change_rows.end());
    // The last row's whole height lies inside the painted change list.
    EXPECT_DOUBLE_EQ(last_row->rect.height(), last_row->rect.intersect(app.painted.change_list_rect).height());
    w.press_centre(last_row->rect);
    EXPECT_EQ(app.selected_area, ChangeArea::Untracked);
    EXPECT_EQ(app.selected_index, 39u);
    // The same number of upward turns brings the list back to exactly 0.
    for (int i = 0; i < turns; ++i) w.wheel(ev::Wheel::Unit::Lines, 1, over_list);
    EXPECT_DOUBLE_EQ(app.changes_scroll, 0);
}

TEST(Wheel, ALongDiffScrollsToItsLastLineAndNoFurther) {
    const auto env = testing::clean_environment();
    testing::TempRepo repo;
    std::string text;
    // All 300 lines are replaced, so the diff is far taller than the window.
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    repo.commit_file("long.txt", text, "first");
    std::string changed;
    for (int i = 0; i < 300; ++i) changed += "changed " + std::to_string(i) + "\n";
    repo.write("long.txt", changed);
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), 1280, 800);
    w.draw();
    TarvelApp& app = w.app();
    ASSERT_NE(selected_file_diff(app), nullptr);
    // Where the frame paints `text`, when inside the window.
    const auto shown_at = [&](const std::string& text) -> std::optional<double> {
        const auto* cmd = w.text_cmd(text);
        if (!cmd || cmd->transform.y0 < 0 || cmd->transform.y0 >= 800) return std::nullopt;
        return cmd->transform.y0;
    };
    ASSERT_TRUE(shown_at("line 0"));
    ASSERT_FALSE(shown_at("changed 299"));
    const vesk_ui::Point over_diff{900, 500};
    w.wheel(ev::Wheel::Unit::Lines, -3, over_diff);
    // Three lines at 36 each give 108.
    EXPECT_DOUBLE_EQ(app.diff_scroll, 108);

    // At the end the last line is painted inside the window, right at the bottom of the diff.
    w.wheel(ev::Wheel::Unit::Lines, -1000, over_diff);
    const auto last = shown_at("changed 299"), before_last = shown_at("changed 298");
    ASSERT_TRUE(last && before_last);
    // With rows spaced d apart, the last row plus 2d must pass 800. For example, rows 20 apart
    // with the last at 770 give 810.
    EXPECT_GT(*last + 2 * (*last - *before_last), 800);  // less than a row's worth of diff below it
    EXPECT_FALSE(shown_at("line 0"));
    // Further turns move nothing; as many back bring the first line back.
    w.wheel(ev::Wheel::Unit::Lines, -3, over_diff);
    // Comparing the optionals checks that the last line is still shown, and at the same height.
    EXPECT_EQ(shown_at("changed 299"), last);
    // A turn of 1000 lines upward is clamped at the top, where the scroll is 0 and the first line
    // is back.
    w.wheel(ev::Wheel::Unit::Lines, 1000, over_diff);
    EXPECT_DOUBLE_EQ(app.diff_scroll, 0);
    EXPECT_TRUE(shown_at("line 0"));
}

TEST(Presses, EachHeaderZoneCentreGivesItsTarget) {
    WindowFrame w = demo_window(1280);
    TarvelApp& app = w.app();
    for (Screen screen : {Screen::History, Screen::Branches, Screen::Changes}) {
        Rect tab;
        for (const auto& zone : app.painted.tab_zones)
            if (zone.screen == screen) tab = zone.rect;
        EXPECT_TRUE(w.press_centre(tab));
        EXPECT_EQ(app.screen, screen);
    }
    // The demonstration starts Unified, so a press on the layout switch turns it to Split. The
    // next press turns syntax highlighting off.
    w.press_centre(app.painted.layout_switch_rect);
    EXPECT_EQ(app.view_settings.diff_layout, DiffLayout::Split);
    w.press_centre(app.painted.syntax_toggle_rect);
    EXPECT_FALSE(app.view_settings.syntax_highlight);
    // A press acts where it happens, not where the pointer last moved.
    w.harness().send(ev::PointerMove{app.painted.syntax_toggle_rect.center(), {}});
    w.harness().send(ev::PointerButton{app.painted.layout_switch_rect.center(), ev::Button::Primary, true, 1, {}});
    EXPECT_EQ(app.view_settings.diff_layout, DiffLayout::Unified);
    EXPECT_FALSE(app.view_settings.syntax_highlight);
    // The right and bottom edges of a tab are outside it.
    w.draw();
    const Rect history_tab = app.painted.tab_zones[1].rect;
    // A press exactly on the tab's right edge is outside it. The screen at this point is Changes,
    // left there by the loop above, so a press that missed the tab leaves it not History.
    w.press({history_tab.x1, history_tab.center().y});
    EXPECT_NE(app.screen, Screen::History);
    // The top-left corner lies inside the tab, so this press switches to History.
    w.press({history_tab.x0, history_tab.y0});
    EXPECT_EQ(app.screen, Screen::History);
}

TEST(Presses, HistoryRowsAndTheNavigationToggle) {
    WindowFrame w = demo_window(1280, Screen::History);
    TarvelApp& app = w.app();
    ASSERT_EQ(app.painted.history_row_rects.size(), app.snapshot.history.size());
    // The order 2, 0, 1 makes each press change the selection, so each expectation checks a real
    // move.
    for (std::uint64_t row : {2u, 0u, 1u}) {
        w.press_centre(app.painted.history_row_rects[row]);
        EXPECT_EQ(app.history_selection, row);
    }
    // Narrow: the toggle opens the flap, a press right of it closes it again.
    WindowFrame narrow = demo_window(700, Screen::History);
    ASSERT_FALSE(narrow.app().painted.nav_toggle_rect.empty());
    narrow.press_centre(narrow.app().painted.nav_toggle_rect);
    EXPECT_TRUE(is_flap_open(narrow.app()));
    // The point (600, 500) lies right of the open flap, and a press there closes it.
    narrow.press({600, 500});
    EXPECT_FALSE(is_flap_open(narrow.app()));
}

// A button is enabled exactly when its press would act: blanks of every kind leave it disabled.
TEST(RepositoryControls, BlankNamesLeaveTheBranchAndOpenButtonsDisabled) {
    const auto env = testing::clean_environment();
    testing::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    struct Case {
        std::string_view text;
        bool enabled;
    };
    // Blank means whitespace of any kind: tab, no-break space, ideographic space and line
    // separator all leave both buttons disabled. Only "topic" enables them.
    const Case cases[] = {{"", false}, {" \t", false}, {"\u00a0", false}, {"\u3000\u2028 ", false}, {"topic", true}};
    for (const auto [text, enabled] : cases) {
        SCOPED_TRACE(std::string(text));
        // Each case gets a fresh app, so one case's text or focus cannot carry into the next.
        WindowFrame branches(std::make_unique<TarvelApp>(testing::app_for(repo)), 1280, 800);
        branches.app().screen = Screen::Branches;
        branches.app().branch_input.set_text(std::string(text));
        branches.draw();
        const auto* branch_label = branches.text_cmd("Branch");
        ASSERT_NE(branch_label, nullptr);
        // An enabled button's label is painted at full alpha 1.0. Any other alpha counts as
        // disabled.
        EXPECT_EQ(branch_label->brush.a == 1.0f, enabled);
        if (!enabled) {
            // A press on the disabled button must create no branch, so the list still holds only
            // main.
            branches.press_centre(branches.app().painted.branch_button_rect);
            EXPECT_EQ(repo.git("branch --list"), "* main\n");
        }

        // The card with no repository shows the Open button, which follows the same blank rule.
        WindowFrame card(std::make_unique<TarvelApp>(empty_app_state()), 1280, 800);
        card.app().path_input.set_text(std::string(text));
        card.draw();
        const auto* open_label = card.text_cmd("Open");
        ASSERT_NE(open_label, nullptr);
        EXPECT_EQ(open_label->brush.a == 1.0f, enabled);
    }
}

TEST(NoRepositoryCard, PathInputOpenButtonAndFocus) {
    auto app = std::make_unique<TarvelApp>(empty_app_state());
    WindowFrame w(std::move(app), 1280, 800);
    w.draw();
    TarvelApp& a = w.app();
    EXPECT_TRUE(w.shows("No repository open"));
    EXPECT_FALSE(a.painted.path_input_rect.empty());
    EXPECT_TRUE(w.press_centre(a.painted.path_input_rect));
    EXPECT_EQ(a.input_focus, InputFocus::RepoPath);
    // The press off the input, in the window's corner, is handled and clears the focus.
    EXPECT_TRUE(w.press({5, 5}));
    EXPECT_EQ(a.input_focus, InputFocus::None);
    // No keys without focus on the card.
    EXPECT_FALSE(w.character("2"));
    // Spaces around the path are trimmed, as the message shows.
    a.path_input.set_text("  /nowhere/at/all  ");
    w.draw();
    w.press_centre(a.painted.open_button_rect);
    EXPECT_EQ(a.status_message, "No git repository at /nowhere/at/all");
    EXPECT_TRUE(w.shows("No git repository at /nowhere/at/all"));
    // With no repository there are no tabs.
    EXPECT_TRUE(a.painted.tab_zones.empty());

    // A path that holds a repository opens it on the Changes screen.
    testing::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    // The repository's own path is typed, so the press below opens it.
    a.path_input.set_text(repo.path_text());
    w.draw();
    w.press_centre(a.painted.open_button_rect);
    EXPECT_FALSE(shows_no_repository(a.workspace));
    EXPECT_EQ(repository_root(a.workspace), repo.path());
    // Opening clears the earlier failure message.
    EXPECT_FALSE(a.status_message);
    EXPECT_EQ(a.screen, Screen::Changes);
    EXPECT_EQ(a.painted.tab_zones.size(), 3u);
}

TEST(Reload, NoPressActsOnARowTheReloadedFrameHasNotShown) {
    const auto env = testing::clean_environment();
    testing::TempRepo repo;
    repo.commit_file("base.txt", "base\n", "first");
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), 1280, 800);
    w.draw();
    Rect first_row_button;
    // This finds the toggle button on the first untracked row, which is a.txt.
    for (const auto& row : w.app().painted.change_rows)
        if (row.target.kind == ChangeTargetKind::ToggleFile && row.target.area == ChangeArea::Untracked &&
            row.target.index == 0)
            first_row_button = row.rect;
    ASSERT_FALSE(first_row_button.empty());
    const auto centre = first_row_button.center();
    // The press goes straight to the harness with no draw after it. It stages a.txt, as porcelain
    // shows with "A  a.txt".
    w.harness().send(ev::PointerButton{centre, ev::Button::Primary, true, 1, {}});
    EXPECT_EQ(repo.git("status --porcelain"), "A  a.txt\n?? b.txt\n");
    // The reload emptied the lists: the same spot, pressed again before a frame, reaches nothing,
    // although b.txt would now be painted there.
    EXPECT_TRUE(w.app().painted.change_rows.empty());
    // A second press at the same point, before any frame, reaches no row, so b.txt stays
    // untracked.
    w.harness().send(ev::PointerButton{centre, ev::Button::Primary, true, 1, {}});
    EXPECT_EQ(repo.git("status --porcelain"), "A  a.txt\n?? b.txt\n");
    // The draw fills the painted rows again.
    w.draw();
    EXPECT_FALSE(w.app().painted.change_rows.empty());
}

// The current branch and its upstream line in the Branches band end before the new-branch
// input, or before the remote buttons where the input is hidden.
TEST(RepositoryControls, CurrentBranchLabelEndsBeforeTheBandControls) {
    const auto env = testing::clean_environment();
    testing::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    // The branch is 128 characters long, "release/" plus 120 "r"s, so its label must be elided in
    // every width checked.
    const std::string name = "release/" + std::string(120, 'r');
    repo.git("checkout -q -b " + name);
    // An upstream is made without any fetch: a remote-tracking ref at HEAD, plus the branch's
    // remote and merge configuration.
    repo.git("remote add origin https://example.invalid/r.git");
    repo.git("update-ref refs/remotes/origin/" + name + " HEAD");
    repo.git("config branch." + name + ".remote origin");
    repo.git("config branch." + name + ".merge refs/heads/" + name);
    // At 617 the new-branch input is hidden, as the next test expects, so the Fetch button's left
    // edge becomes the limit.
    for (const int width : {1280, 900, 617}) {
        SCOPED_TRACE(width);
        WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), width, 800);
        w.app().screen = Screen::Branches;
        w.draw();
        const PaintedFrame& painted = w.app().painted;
        // The limit is the input's left edge. If the input is empty, it is the left edge of the
        // row whose target is the Fetch remote button.
        double bound = painted.branch_input_rect.x0;
        if (painted.branch_input_rect.empty())
            for (const BranchRow& row : painted.branch_rows)
                if (row.target == BranchPanelTarget{BranchPanelTarget::Remote{RemoteKind::Fetch}}) bound = row.rect.x0;
        // A limit above 0 means one of the two controls was found.
        ASSERT_GT(bound, 0);
        // The band is taken as the 56 units just below the painted header.
        const double band_top = painted.header_height, band_bottom = band_top + 56;
        int labels = 0;
        for (const auto& command : w.scene().commands()) {
            const auto* t = std::get_if<vesk_ui::scene::TextCmd>(&command);
            if (!t || t->transform.y0 < band_top || t->transform.y0 > band_bottom) continue;
            // Only the branch label and its upstream line are checked, and the count below expects
            // exactly those two.
            if (!t->text.starts_with("release/") && !t->text.starts_with("origin/release/")) continue;
            ++labels;
            if (t->text.starts_with("release/")) {
                // The local branch label is cut and ends with the ellipsis.
                EXPECT_TRUE(t->text.ends_with("…")) << t->text;
            }
            EXPECT_LE(t->transform.x0 + w.harness().renderer().measure_styled(t->text, t->style).width, bound)
                << t->text;
        }
        EXPECT_EQ(labels, 2);
    }
}

TEST(RepositoryControls, BranchBandAndDiscardButtonNeedARepository) {
    const auto env = testing::clean_environment();
    testing::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    repo.write("a.txt", "changed\n");
    repo.write("s.txt", "staged\n");
    repo.git("add s.txt");
    struct Case {
        int width;
        bool band;
    };
    // The band is shown at 1280 and 800 and hidden at 617, where both rectangles are empty and the
    // input has no placement.
    for (const auto [width, band] : {Case{1280, true}, {800, true}, {617, false}}) {
        WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), width, 800);
        w.app().screen = Screen::Branches;
        w.draw();
        EXPECT_EQ(!w.app().painted.branch_input_rect.empty(), band) << width;
        EXPECT_EQ(!w.app().painted.branch_button_rect.empty(), band) << width;
        EXPECT_EQ(w.app().branch_input.placed().empty(), !band) << width;
        if (band) {
            // The button starts 370 from the right edge: 910 at 1280, and 430 at 800.
            EXPECT_DOUBLE_EQ(w.app().painted.branch_button_rect.x0, width - 370.0);
        }
    }
    {
        // The input takes the focus on a press; the button makes the branch from its text.
        WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), 1280, 800);
        w.app().screen = Screen::Branches;
        w.draw();
        w.press_centre(w.app().painted.branch_input_rect);
        EXPECT_EQ(w.app().input_focus, InputFocus::BranchName);
        // The spaces around "topic" are trimmed. The new branch is then checked out, shown as "*
        // topic", and the input is emptied.
        w.app().branch_input.set_text("  topic  ");
        w.draw();
        w.press_centre(w.app().painted.branch_button_rect);
        EXPECT_EQ(testing::trimmed(repo.git("branch --list topic")), "* topic");
        EXPECT_EQ(w.app().branch_input.text(), "");
        // main is checked out again, so the windows below open the repository on main.
        repo.git("checkout -q main");
    }
    // The demonstration has no repository, so no band and no "Branch" text are painted.
    WindowFrame demo = demo_window(1280, Screen::Branches);
    EXPECT_TRUE(demo.app().painted.branch_input_rect.empty());
    EXPECT_TRUE(demo.app().painted.branch_button_rect.empty());
    EXPECT_FALSE(demo.shows("Branch"));

    // The staged file shows no Discard file button; the unstaged one does, armed by a press.
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), 1280, 800);
    w.draw();
    // The first draw selects the staged file, and it gets no discard button.
    ASSERT_EQ(w.app().selected_area, ChangeArea::Staged);
    EXPECT_TRUE(w.app().painted.discard_file_rect.empty());
    w.app().selected_area = ChangeArea::Unstaged;
    w.draw();
    ASSERT_FALSE(w.app().painted.discard_file_rect.empty());
    EXPECT_TRUE(w.shows("Discard file"));
    // The first press only arms the button, now showing "Discard file?". The file keeps its
    // changed text.
    w.press_centre(w.app().painted.discard_file_rect);
    EXPECT_TRUE(w.shows("Discard file?"));
    EXPECT_EQ(repo.read("a.txt"), "changed\n");
}

TEST(DiffHeader, TitleCountsAndTheDiscardButton) {
    WindowFrame w = demo_window(1280);
    TarvelApp& app = w.app();
    // Demonstration mode: no repository path, so no Discard file button for any file.
    for (ChangeArea area : {ChangeArea::Staged, ChangeArea::Unstaged, ChangeArea::Untracked}) {
        // Areas with no entries are skipped, as are entries with no diff in the map.
        if (change_list(app.snapshot, area).empty()) continue;
        app.selected_area = area;
        app.selected_index = 0;
        w.draw();
        EXPECT_TRUE(app.painted.discard_file_rect.empty());
        const FileDiff* diff = nullptr;
        // Diffs are keyed by path together with whether the area is Staged.
        if (auto it = app.diff_map.find(DiffKey{change_list(app.snapshot, area)[0].path, area == ChangeArea::Staged});
            it != app.diff_map.end())
            diff = &it->second;
        if (!diff) continue;
        // The counts read "+N  −M", with two spaces between them and the minus sign U+2212.
        const std::string counts = fmt::format("+{}  \u2212{}", count_added_lines(*diff), count_deleted_lines(*diff));
        EXPECT_TRUE(w.shows(counts)) << counts;
        const std::string title =
            diff->previous_path ? fmt::format("{}  \u2192  {}", *diff->previous_path, diff->path) : diff->path;
        EXPECT_TRUE(w.shows(title)) << title;
    }
    // With no selected area the placeholder is shown, and no hunk zones are painted.
    app.selected_area = std::nullopt;
    w.draw();
    EXPECT_TRUE(w.shows("Select a file to view its diff"));
    EXPECT_TRUE(app.painted.hunk_zones.empty());
}

}  // namespace
}  // namespace tarvel
