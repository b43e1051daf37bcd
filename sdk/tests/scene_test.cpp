#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include <stdlib.h>

#include "vesk_ui/paint.hpp"
#include "vesk_ui/scene.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widgets.hpp"

using namespace vesk_ui;
using scene::Path;
using scene::Scene;

namespace {

text::TextRenderer& renderer() {
    static text::TextRenderer r;
    return r;
}

constexpr Color red{1, 0, 0, 1};
constexpr Color blue{0, 0, 1, 1};

uint8_t alpha(uint32_t px) { return px >> 24; }
uint8_t red8(uint32_t px) { return (px >> 16) & 0xff; }
uint8_t blue8(uint32_t px) { return px & 0xff; }

std::vector<const scene::FillCmd*> fills(const Scene& s) {
    std::vector<const scene::FillCmd*> out;
    for (const auto& c : s.commands())
        if (const auto* f = std::get_if<scene::FillCmd>(&c)) out.push_back(f);
    return out;
}

}  // namespace

TEST(Geometry, RectsAndTransforms) {
    const Rect r{10, 20, 30, 40};
    EXPECT_TRUE(r.contains({10, 20}));
    EXPECT_FALSE(r.contains({30, 25}));
    EXPECT_FALSE(r.contains({15, 40}));
    EXPECT_EQ(r.intersect({25, 35, 50, 50}), (Rect{25, 35, 30, 40}));
    EXPECT_EQ(r.intersect({31, 0, 50, 50}), Rect{});
    const Affine t = Affine::translate(5, 7) * Affine::scale(2);  // scale first, then translate
    EXPECT_EQ(t.apply({1, 1}), (Point{7, 9}));
    const Point back = t.inverse().apply(t.apply({3, -4}));
    EXPECT_NEAR(back.x, 3, 1e-12);
    EXPECT_NEAR(back.y, -4, 1e-12);
}

TEST(Scene, RecordsCommandsAndIgnoresUnbalancedPops) {
    Scene s;
    s.pop_clip();
    EXPECT_TRUE(s.commands().empty());
    s.push_clip(Affine{}, Path::rect({0, 0, 10, 10}));
    paint::fill_rect(s, Affine{}, {1, 1, 5, 5}, red);
    paint::fill_rect(s, Affine{}, {5, 5, 5, 9}, red);  // empty: nothing recorded
    s.pop_clip();
    s.pop_clip();
    ASSERT_EQ(s.commands().size(), 3u);
    EXPECT_TRUE(std::holds_alternative<scene::PushClipCmd>(s.commands()[0]));
    EXPECT_TRUE(std::holds_alternative<scene::FillCmd>(s.commands()[1]));
    EXPECT_TRUE(std::holds_alternative<scene::PopClipCmd>(s.commands()[2]));
    EXPECT_EQ(s.clip_depth(), 0u);
}

TEST(Scene, ClipPixelProbes) {
    Scene s;
    s.push_clip(Affine::translate(10, 10), Path::rect({0, 0, 20, 20}));
    paint::fill_rect(s, Affine{}, {0, 0, 60, 60}, red);
    s.pop_clip();
    paint::fill_rect(s, Affine{}, {40, 40, 50, 50}, blue);  // after the pop: unclipped
    s.push_clip(Affine{}, Path::rect({0, 0, 60, 60}));  // left open: closed by playback
    for (double scale : {1.0, 2.0}) {
        const auto img = scene::render_image(s, renderer(), int(60 * scale), int(60 * scale), scale);
        auto at = [&](double x, double y) { return img.at(int(x * scale), int(y * scale)); };
        EXPECT_EQ(red8(at(15, 15)), 255) << scale;
        EXPECT_EQ(alpha(at(5, 5)), 0) << scale;
        EXPECT_EQ(alpha(at(35, 15)), 0) << scale;
        EXPECT_EQ(alpha(at(15, 35)), 0) << scale;
        EXPECT_EQ(blue8(at(45, 45)), 255) << scale;
    }
}

TEST(Scene, BadGeometryIsSkippedAndTheFrameGoesOn) {
    const double nan = std::nan("");
    Scene s;
    paint::fill_rect(s, Affine{}, {0, nan, 10, 10}, red);
    s.stroke({nan}, Affine{}, red, Path::line({0, 0}, {10, 10}));
    s.stroke({2}, Affine{}, red, Path::line({0, 0}, {nan, 10}));
    paint::fill_rect(s, Affine::scale(0), {0, 0, 10, 10}, red);  // singular transform
    s.push_clip(Affine{}, Path::line({0, 0}, {nan, nan}));  // hides what it holds
    paint::fill_rect(s, Affine{}, {0, 0, 20, 20}, red);
    s.pop_clip();
    paint::fill_rect(s, Affine{}, {10, 10, 20, 20}, blue);
    const auto img = scene::render_image(s, renderer(), 20, 20, 1);
    EXPECT_EQ(alpha(img.at(5, 5)), 0);
    EXPECT_EQ(blue8(img.at(15, 15)), 255);
}

TEST(Scene, RoundedClipCutsCorners) {
    Scene s;
    s.push_clip(Affine{}, Path::rounded_rect({0, 0, 40, 40}, 12));
    paint::fill_rect(s, Affine{}, {0, 0, 40, 40}, red);
    s.pop_clip();
    const auto img = scene::render_image(s, renderer(), 40, 40, 1);
    EXPECT_EQ(alpha(img.at(0, 0)), 0);
    EXPECT_EQ(alpha(img.at(20, 20)), 255);
    EXPECT_EQ(alpha(img.at(20, 0)), 255);
}

TEST(Scene, StrokePixelProbes) {
    // A 2-px lane edge with round caps covers its centre line, not a pixel three away.
    Scene s;
    Path lane;
    lane.move_to(10, 5).line_to(10, 25).cubic_to(10, 35, 30, 35, 30, 45);
    s.stroke({2, scene::Join::Round, scene::Cap::Round}, Affine{}, blue, lane);
    // A 1-px rule centred on a pixel row, drawn under a translation.
    s.stroke({1, scene::Join::Round, scene::Cap::Round}, Affine::translate(0, 50), red,
             Path::line({5, 0.5}, {45, 0.5}));
    const auto img = scene::render_image(s, renderer(), 50, 60, 1);
    EXPECT_GT(alpha(img.at(9, 15)), 200);
    EXPECT_GT(alpha(img.at(10, 15)), 200);
    EXPECT_EQ(alpha(img.at(13, 15)), 0);
    EXPECT_EQ(alpha(img.at(7, 15)), 0);
    EXPECT_GT(alpha(img.at(29, 44)), 100);
    EXPECT_EQ(red8(img.at(25, 50)), 255);
    EXPECT_EQ(alpha(img.at(25, 51)), 0);
    EXPECT_EQ(alpha(img.at(25, 49)), 0);
}

TEST(Scene, TextIsRecordedAndPaintedInsideItsClip) {
    Scene s;
    s.push_clip(Affine{}, Path::rect({0, 0, 30, 40}));
    renderer().draw_text(s, Affine::translate(2, 2), "MMMMMMMMMMMM", blue, 20);
    s.pop_clip();
    EXPECT_EQ(s.texts(), std::vector<std::string>{"MMMMMMMMMMMM"});
    const auto img = scene::render_image(s, renderer(), 80, 40, 1);
    int inked_inside = 0, inked_outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) (x < 30 ? inked_inside : inked_outside) += alpha(img.at(x, y)) > 0;
    EXPECT_GT(inked_inside, 50);
    EXPECT_EQ(inked_outside, 0);
}

TEST(Scene, RendersTheSameBytesTwiceAndWritesPng) {
    Scene s;
    surface::card(s, Affine{}, {4, 4, 96, 36}, 9, theme::Theme::light().colors.surface);
    renderer().draw_text(s, Affine::translate(10, 10), "Same bytes \xE2\x91\x82", blue, 13);
    const auto a = scene::render_image(s, renderer(), 100, 40, 1);
    text::TextRenderer fresh;
    const auto b = scene::render_image(s, fresh, 100, 40, 1);
    EXPECT_EQ(a.pixels, b.pixels);

    // A folder of this run's own: other runs of the suite may be writing theirs at the same time.
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-scene-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const auto path = dir / "card.png";
    ASSERT_TRUE(scene::write_png(s, renderer(), 200, 80, 2, path).has_value());
    EXPECT_GT(std::filesystem::file_size(path), 100u);
    EXPECT_FALSE(scene::write_png(s, renderer(), 100, 40, 1, dir / "missing" / "x.png").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing" / "x.png.part"));
    std::filesystem::remove_all(dir);
}

// The same rectangle as Path::rect, drawn as a closed polygon of five points: playback takes
// it for an arbitrary path and paints it whole.
Path polygon_rect(const Rect& r) {
    Path p;
    p.move_to(r.x0, r.y0).line_to(r.x1, r.y0).line_to(r.x1, r.y1).line_to(r.x0, r.y1).line_to(r.x0, r.y0).close();
    return p;
}

// Opaque panels painted over each other are drawn only where they show; the pixels are the
// ones painting each of them whole gives, at fractional edges, under clips and at any scale.
TEST(Scene, PanelsPaintedOverEachOtherGiveTheSamePixels) {
    const Color grey{0.5f, 0.5f, 0.5f, 1}, white{1, 1, 1, 1}, tint{0, 1, 0, 0.3f};
    auto build = [&](bool as_rects) {
        auto rect = [&](const Rect& r) { return as_rects ? Path::rect(r) : polygon_rect(r); };
        Scene s;
        s.fill(Affine::identity(), white, rect({0, 0, 200, 120}));
        s.fill(Affine::identity(), grey, rect({0, 0, 200, 28.3}));
        s.fill(Affine::identity(), tint, rect({10.5, 5, 150, 60}));
        s.text(scene::TextCmd{Affine::translate(12, 30), "under a panel", text::TextStyle::sized(13), red, -1, nullptr});
        s.fill(Affine::translate(0.25, 0), blue, rect({0, 28.3, 112.7, 120}));
        s.push_clip(Affine::identity(), Path::rect({20.5, 40, 90.2, 100}));
        s.fill(Affine::identity(), red, rect({0, 0, 200, 120}));
        s.pop_clip();
        s.push_clip(Affine::identity(), Path::rounded_rect({120, 40, 190, 110}, 12));
        s.fill(Affine::identity(), grey, rect({100, 30, 200, 120}));
        s.pop_clip();
        s.fill(Affine::scale(2), white, rect({70, 50, 80, 55.5}));
        s.fill(Affine::identity(), tint, rect({0, 0, 200, 120}));
        return s;
    };
    const Scene rects = build(true), polygons = build(false);
    for (double scale : {1.0, 1.5, 2.0}) {
        const int w = static_cast<int>(200 * scale), h = static_cast<int>(120 * scale);
        const auto a = scene::render_image(rects, renderer(), w, h, scale, {0.2f, 0.3f, 0.4f, 1});
        const auto b = scene::render_image(polygons, renderer(), w, h, scale, {0.2f, 0.3f, 0.4f, 1});
        int differing = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i)
            for (int shift : {0, 8, 16, 24}) {
                const int d = int((a.pixels[i] >> shift) & 0xff) - int((b.pixels[i] >> shift) & 0xff);
                if (std::abs(d) > 1) {
                    ++differing;
                    break;
                }
            }
        EXPECT_EQ(differing, 0) << "at scale " << scale;
    }
}

TEST(Scene, FallbackFontCoversTheSymbolsInUse) {
    // DejaVu lacks U+2442 "\xE2\x91\x82"; Symbola supplies it.
    for (std::string_view s : {"\xE2\x91\x82", "\xE2\x9C\x95", "\xE2\x86\x91\xE2\x86\x93", "\xE2\x80\x94",
                               "\xE2\x80\xA6", "\xE2\x88\x92", "\xF0\x9F\x98\x80"}) {
        EXPECT_EQ(renderer().missing_glyphs(s), 0) << s;
        EXPECT_EQ(renderer().missing_glyphs(s, text::TextStyle::sized(12.5f).with_family(text::Family::Mono)), 0) << s;
    }
    EXPECT_GT(renderer().missing_glyphs("\xF4\x8F\xBF\xBD"), 0);  // U+10FFFD: no font of the set has it
}

TEST(Widgets, ButtonVariantsLookDifferent) {
    const auto theme = theme::Theme::light();
    auto paint = [&](uint8_t variant, bool hovered, bool disabled) {
        Scene s;
        widgets::Button::paint(s, renderer(), Affine{}, theme,
                               {"Discard", {0, 0, 90, 24}, 5, 11, 1, variant, hovered, disabled});
        return s;
    };
    auto first_fill = [](const Scene& s) {
        auto f = fills(s);
        return f.empty() ? Color{} : f.front()->brush;
    };
    const Scene armed = paint(2, false, false), rest = paint(4, false, false);
    EXPECT_NE(first_fill(armed), first_fill(rest));
    EXPECT_EQ(armed.texts(), std::vector<std::string>{"Discard"});
    for (uint8_t v : {0, 1, 2, 4}) {
        EXPECT_NE(first_fill(paint(v, true, false)), first_fill(paint(v, false, false))) << int(v);
        EXPECT_LT(first_fill(paint(v, false, true)).a, first_fill(paint(v, false, false)).a) << int(v);
        // Disabled ignores hover.
        EXPECT_EQ(first_fill(paint(v, true, true)), first_fill(paint(v, false, true))) << int(v);
    }
    // An empty rectangle paints nothing; a label wider than the button is elided.
    Scene none;
    widgets::Button::paint(none, renderer(), Affine{}, theme, {"X", {}, 5, 11, 1, 0, false, false});
    EXPECT_TRUE(none.commands().empty());
    Scene narrow;
    widgets::Button::paint(narrow, renderer(), Affine{}, theme,
                           {"A very long label", {0, 0, 50, 24}, 5, 11, 1, 0, false, false});
    ASSERT_EQ(narrow.texts().size(), 1u);
    EXPECT_NE(narrow.texts()[0], "A very long label");
}

TEST(Widgets, AvatarInitialsAndDisc) {
    struct Case {
        std::string_view name, initials;
    };
    for (auto [name, initials] : {Case{"Jane Doe", "JD"},
                                  {"jane q  doe", "JD"},
                                  {"alice", "A"},
                                  {"", ""},
                                  {"   ", ""},
                                  {"\xC3\xA9lise \xC3\xA4rger", "\xC3\x89\xC3\x84"},
                                  {"e\xCC\x81va", "E\xCC\x81"},
                                  {"jane@example.com", "J"}})
        EXPECT_EQ(widgets::Avatar::initials_for_name(name), initials) << name;
    Scene s;
    widgets::Avatar::draw_at(s, renderer(), Affine{}, {0, 0, 24, 24}, "JD", red);
    ASSERT_EQ(fills(s).size(), 1u);
    EXPECT_EQ(fills(s)[0]->brush, red);
    EXPECT_EQ(s.texts(), std::vector<std::string>{"JD"});
    const auto img = scene::render_image(s, renderer(), 24, 24, 1);
    EXPECT_EQ(alpha(img.at(0, 0)), 0);  // a disc, not a square
}

TEST(Widgets, FlapFractionsAreClamped) {
    widgets::FlapState f;
    for (auto [pos, want] : {std::pair{0.5, 0.5}, {-1.0, 0.0}, {2.0, 1.0}, {std::nan(""), 0.0}}) {
        f.position = pos;
        EXPECT_DOUBLE_EQ(f.reveal(), want);
        EXPECT_DOUBLE_EQ(f.slide(), want);
    }
}

TEST(Theme, PaletteOperations) {
    for (const auto& theme : {theme::Theme::light(), theme::Theme::dark()}) {
        const auto& c = theme.colors;
        std::vector<Color> seen;
        for (std::size_t i = 0; i < 6; ++i) {
            const Color k = tokens::colors::Colors::categorical(c, i);
            for (const Color& other : seen) EXPECT_NE(k, other);
            seen.push_back(k);
        }
        EXPECT_EQ(tokens::colors::Colors::categorical(c, 7), seen[1]);
        const Color selected = tokens::colors::Colors::lift(c, 0.72f);
        const Color divider = tokens::colors::Colors::lift(c, 0.35f);
        EXPECT_NE(selected, c.surface);
        EXPECT_NE(selected, divider);
        EXPECT_NE(surface::edge_on(c.surface), c.surface);
        EXPECT_LT(theme.space_a, theme.space_b);
        EXPECT_LT(theme.space_c, theme.space_d);
    }
    const Color tint = theme::Theme::light().colors.success.with_alpha8(28);
    EXPECT_EQ(tint.rgba8()[3], 28);
    EXPECT_EQ((Color::from_rgb8(26, 127, 55).rgba8()), (std::array<uint8_t, 4>{26, 127, 55, 255}));
}
