#include "ui/narrow_layout.hpp"
#include "support/app_fixture.hpp"
#include "ui/tarvel_app.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using vesk_ui::widgets::FlapTarget;
using vesk_ui::widgets::LayoutClass;

TarvelApp app_of_width(double width, Screen screen) {
    const auto clean = testing::clean_environment();
    TarvelApp app = empty_app_state();
    app.bounds_rect = {0, 0, width, 600};
    app.screen = screen;
    return app;
}

TEST(NarrowLayout, WidthAndScreen) {
    struct Case {
        double width;
        Screen screen;
        bool narrow;
    };
    for (const Case& c : {Case{759, Screen::Changes, true},
                          {759, Screen::History, true},
                          {759, Screen::Branches, false},
                          {760, Screen::Changes, false},
                          {0, Screen::Changes, true}}) {
        const TarvelApp app = app_of_width(c.width, c.screen);
        EXPECT_EQ(is_narrow_layout(app), c.narrow) << c.width << " " << static_cast<int>(c.screen);
        // Automatic: open only in the wide layout.
        EXPECT_EQ(is_flap_open(app), !c.narrow) << c.width;
        EXPECT_EQ(effective_flap_target(app), c.narrow ? 0.0 : 1.0) << c.width;
    }
}

TEST(NarrowLayout, ASyncBeforeTheFirstLayoutLeavesTheFirstFrameToSnap) {
    TarvelApp app = app_of_width(0, Screen::History);
    sync_flap_layout(app);  // a screen switch at start-up, before any layout
    EXPECT_EQ(app.flap.remembered, LayoutClass::Unknown);
    EXPECT_EQ(app.flap.position, 1.0);
    app.bounds_rect = {0, 0, 1280, 800};
    sync_flap_layout(app);
    EXPECT_EQ(app.flap.remembered, LayoutClass::Wide);
    EXPECT_EQ(app.flap.position, 1.0);
}

TEST(NarrowLayout, FirstSyncSnapsAndAClassChangeResetsTheExplicitTarget) {
    TarvelApp app = app_of_width(700, Screen::Changes);
    ASSERT_EQ(app.flap.position, 1.0);
    sync_flap_layout(app);  // the first frame shows the flap at rest
    EXPECT_EQ(app.flap.remembered, LayoutClass::Narrow);
    EXPECT_EQ(app.flap.position, 0.0);

    app.flap.explicit_target = FlapTarget::Open;
    sync_flap_layout(app);  // same class: nothing changes
    EXPECT_EQ(app.flap.explicit_target, FlapTarget::Open);
    EXPECT_TRUE(is_flap_open(app));

    app.bounds_rect = {0, 0, 900, 600};  // widening crosses 760
    sync_flap_layout(app);
    EXPECT_EQ(app.flap.remembered, LayoutClass::Wide);
    EXPECT_EQ(app.flap.explicit_target, FlapTarget::Auto);
    EXPECT_EQ(app.flap.position, 0.0);  // left to animate
    EXPECT_TRUE(is_flap_open(app));

    app.flap.explicit_target = FlapTarget::Open;
    app.bounds_rect = {0, 0, 700, 600};  // and narrowing closes it again
    sync_flap_layout(app);
    EXPECT_EQ(app.flap.explicit_target, FlapTarget::Auto);
    EXPECT_FALSE(is_flap_open(app));
}

}  // namespace
}  // namespace tarvel
