#include "ui/paint_primitives.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

namespace tarvel {
namespace {

using vesk_ui::scene::FillCmd;
using vesk_ui::scene::StrokeCmd;
using vesk_ui::scene::TextCmd;

struct Primitives : ::testing::Test {
    TextRenderer renderer;
    Theme theme = Theme::light();
    Scene scene;

    template <class Cmd>
    std::vector<Cmd> commands() const {
        std::vector<Cmd> out;
        for (const auto& c : scene.commands())
            if (auto* cmd = std::get_if<Cmd>(&c)) out.push_back(*cmd);
        return out;
    }
};

TEST(AuthorColor, HashMatchesTheStandardStringHashWithZeroKeys) {
    struct Case {
        std::string_view name;
        std::uint64_t hash;
    };
    for (auto [name, hash] : {Case{"", 0x30406ea523c53defULL},
                              {"Alice", 0xb3132ffa52fe31cfULL},
                              {"jane@example.com", 0xd65f874f51b985eeULL},
                              {"Zo\xc3\xab \xc3\x84rger", 0x35cd388c952b2aa2ULL}})
        EXPECT_EQ(author_hash(name), hash) << name;
    // Lengths around the 8-byte block edge all hash, and differently.
    std::set<std::uint64_t> seen;
    for (std::size_t n = 0; n < 20; ++n) seen.insert(author_hash(std::string(n, 'x')));
    EXPECT_EQ(seen.size(), 20u);
}

TEST(AuthorColor, SameNameSameColourAndSixColoursInAll) {
    Theme theme = Theme::light();
    EXPECT_EQ(author_color(theme, "Alice"), author_color(theme, "Alice"));
    EXPECT_EQ(author_color(theme, ""), vesk_ui::tokens::colors::Colors::categorical(theme.colors, 1));
    EXPECT_EQ(author_color(theme, "Zo\xc3\xab \xc3\x84rger"),
              vesk_ui::tokens::colors::Colors::categorical(theme.colors, 4));
}

TEST(StatusColor, EachKindHasItsLetterAndRole) {
    Theme theme = Theme::light();
    const auto& c = theme.colors;
    struct Case {
        ChangeKind kind;
        std::string_view letter;
        Color color;
    };
    for (auto [kind, letter, color] : {Case{ChangeKind::Added, "A", c.success},
                                       {ChangeKind::Modified, "M", c.warning},
                                       {ChangeKind::Deleted, "D", c.danger},
                                       {ChangeKind::Renamed, "R", c.info},
                                       {ChangeKind::Untracked, "?", c.success},
                                       {ChangeKind::Conflicted, "!", c.danger}}) {
        EXPECT_EQ(status_letter(kind), letter);
        EXPECT_EQ(status_color(theme, kind), color) << letter;
    }
}

TEST_F(Primitives, PillHeightHasAFloorAboveTheTextSize) {
    EXPECT_GE(pill_height(renderer, 14), 20);
    EXPECT_GE(pill_height(renderer, 10), 16);
    EXPECT_GE(pill_height(renderer, 12), font_line_height(renderer, 12, 1) + 2.5);
}

TEST_F(Primitives, AnEmptyPillIsTwelveWideAndStillPainted) {
    EXPECT_DOUBLE_EQ(measure_pill(renderer, "", 12), 12);
    double advance = paint_pill({scene, renderer, Affine::identity(), theme}, "", theme.colors.text_primary,
                                theme.colors.accent_soft, PillForm::Filled, 10, 20, 12);
    EXPECT_DOUBLE_EQ(advance, 18);
    auto fills = commands<FillCmd>();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].brush, theme.colors.accent_soft);
    auto bounds = fills[0].path.bounds();
    EXPECT_DOUBLE_EQ(bounds.x0, 10);
    EXPECT_DOUBLE_EQ(bounds.x1, 22);
    EXPECT_NEAR(bounds.height(), pill_height(renderer, 12), 1e-9);
}

TEST_F(Primitives, PillTextSitsSixInAndCentred) {
    double w = measure_pill(renderer, "main", 14);
    double advance = paint_pill({scene, renderer, Affine::translate(100, 0), theme}, "main", Color::white(),
                                theme.colors.accent, PillForm::Card, 5, 7, 14);
    EXPECT_DOUBLE_EQ(advance, w + 6);
    auto texts = commands<TextCmd>();
    ASSERT_EQ(texts.size(), 1u);
    double h = pill_height(renderer, 14);
    double text_h = renderer.measure_weighted("main", 14, 1).height;
    EXPECT_DOUBLE_EQ(texts[0].transform.x0, 100 + 5 + 6);
    EXPECT_DOUBLE_EQ(texts[0].transform.y0, 7 + (h - text_h) / 2);
    EXPECT_EQ(texts[0].style.weight, 1);
    // The card form paints more than the plain fill (its edge).
    EXPECT_GE(commands<FillCmd>().size() + commands<StrokeCmd>().size(), 2u);
}

TEST_F(Primitives, TextLandsWithItsTopLeftOnTheOrigin) {
    Affine widget = Affine::translate(3, 4);
    draw_weighted_text({scene, renderer, widget, theme}, "a", theme.colors.text_primary, 2, 13, 10, 20);
    draw_mono_text({scene, renderer, widget, theme}, "b", theme.colors.text_primary, 12, 30, 40);
    draw_plain_text({scene, renderer, widget, theme}, "c", theme.colors.text_secondary, 11.5, 50, 60);
    auto texts = commands<TextCmd>();
    ASSERT_EQ(texts.size(), 3u);
    struct Case {
        double x, y;
        float size;
        std::uint8_t weight;
        vesk_ui::text::Family family;
    };
    Case cases[] = {{13, 24, 13, 2, vesk_ui::text::Family::Sans},
                    {33, 44, 12, 0, vesk_ui::text::Family::Mono},
                    {53, 64, 11.5, 0, vesk_ui::text::Family::Sans}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(texts[i].transform.x0, cases[i].x) << i;
        EXPECT_DOUBLE_EQ(texts[i].transform.y0, cases[i].y) << i;
        EXPECT_EQ(texts[i].style.size, cases[i].size) << i;
        EXPECT_EQ(texts[i].style.weight, cases[i].weight) << i;
        EXPECT_EQ(texts[i].style.family, cases[i].family) << i;
    }
    EXPECT_NEAR(centered_text_y(renderer, "Ag", 1, 13, 100, 40), 100 + (40 - font_line_height(renderer, 13, 1)) / 2,
                1e-9);
    EXPECT_NEAR(centered_mono_y(renderer, "00", 12, 0, 30), (30 - measure_mono(renderer, "00", 12).height) / 2, 1e-9);
}

TEST_F(Primitives, RulesAreOnePixelStrokesWithRoundCaps) {
    draw_hline({scene, renderer, Affine::identity(), theme}, theme.colors.rule, 5, 1, 9);
    draw_vline({scene, renderer, Affine::identity(), theme}, theme.colors.rule, 7, 2, 8);
    auto strokes = commands<StrokeCmd>();
    ASSERT_EQ(strokes.size(), 2u);
    for (const auto& s : strokes) {
        EXPECT_EQ(s.style.width, 1);
        EXPECT_EQ(s.style.cap, vesk_ui::scene::Cap::Round);
    }
    EXPECT_EQ(strokes[0].path.bounds(), (Rect{1, 5, 9, 5}));
    EXPECT_EQ(strokes[1].path.bounds(), (Rect{7, 2, 7, 8}));
}

TEST_F(Primitives, AvatarDrawsTheInitialsInItsSquare) {
    double size = paint_avatar({scene, renderer, Affine::identity(), theme}, "Jane Q Doe", theme.colors.info, 4, 6, 32);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(scene.texts(), std::vector<std::string>{"JD"});
    auto fills = commands<FillCmd>();
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills[0].path.bounds(), (Rect{4, 6, 36, 38}));
}

}  // namespace
}  // namespace tarvel
