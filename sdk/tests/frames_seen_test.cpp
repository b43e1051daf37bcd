// The frame a press was aimed at: not one that reached the screen only a moment before it.
#include <gtest/gtest.h>

#include <cstdint>

#include "vesk_ui/frames_seen.hpp"

namespace vesk_ui_test {

using vesk_ui::sdl::FramesSeen;

TEST(FramesSeen, APressCountsAsMadeOnTheNewestFrameShownAReactionTimeBefore) {
    // Frames 1, 2 and 3 at 1000, 1100 and 1500 ms; a reaction time of 200 ms.
    struct Case {
        std::uint32_t made;
        std::uint64_t queued_after;
        std::uint64_t seen;
    };
    const Case cases[] = {
        {1650, 3, 2},  // frame 3 was on screen for 150 ms only
        {1700, 3, 3},  // and here for 200
        {1299, 3, 1},  // frame 2 for 199 ms
        {5000, 3, 3},  // long after
        {5000, 2, 2},  // queued before frame 3 reached the screen: never a later frame
        {1050, 3, 1},  // none shown long enough: the oldest known
    };
    FramesSeen frames(200);
    frames.presented(1, 1000);
    frames.presented(2, 1100);
    frames.presented(3, 1500);
    for (const Case& c : cases)
        EXPECT_EQ(frames.seen(c.made, c.queued_after), c.seen) << "made at " << c.made << " ms";
}

TEST(FramesSeen, TheMillisecondClockWrapsAndAReactionOfZeroTakesTheQueueAsItIs) {
    FramesSeen frames(200);
    frames.presented(7, 0xFFFFFF00u);
    frames.presented(8, 0x00000010u);  // 272 ms later, past the wrap
    EXPECT_EQ(frames.seen(0x00000100u, 8), 8u);
    EXPECT_EQ(frames.seen(0x00000050u, 8), 7u);

    FramesSeen immediate(0);
    EXPECT_EQ(immediate.seen(10, 0), 0u);  // nothing shown yet
    immediate.presented(1, 100);
    immediate.presented(2, 101);
    EXPECT_EQ(immediate.seen(101, 2), 2u);
    EXPECT_EQ(immediate.seen(101, 1), 1u);
}

}  // namespace vesk_ui_test
