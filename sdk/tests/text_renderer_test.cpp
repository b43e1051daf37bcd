#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk_ui/scene.hpp"
#include "vesk_ui/text.hpp"

using namespace vesk_ui;
using text::Family;
using text::TextRenderer;
using text::TextStyle;

namespace {

TextRenderer& renderer() {
    static TextRenderer r;
    return r;
}

bool is_prefix_on_stop(const TextRenderer& r, std::string_view text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    for (std::size_t s : r.cursor_stops(text))
        if (s == prefix.size()) return true;
    return false;
}

}  // namespace

TEST(TextRenderer, LoadsThePrivateFontSet) {
    EXPECT_TRUE(renderer().fonts_loaded());
    // Pinned to DejaVu: "Ag" at 13 is 13 * 1.164 high.
    EXPECT_NEAR(renderer().measure("Ag", 13).height, 15.133, 0.01);
    // Regular and weight 1 map to Book, 2 and 3 to Bold.
    const double w0 = renderer().measure_weighted("Changes", 13, 0).width;
    EXPECT_DOUBLE_EQ(w0, renderer().measure_weighted("Changes", 13, 1).width);
    EXPECT_GT(renderer().measure_weighted("Changes", 13, 3).width, w0);
}

TEST(TextRenderer, EveryScriptOfFileNamesAndMessagesHasGlyphs) {
    using vesk_ui::text::Family;
    using vesk_ui::text::TextStyle;
    for (const char* text : {"⑂ ✕ ↑↓ →", "修复错误.txt", "テスト.md", "한글 메시지"}) {
        EXPECT_EQ(renderer().missing_glyphs(text), 0) << text;
        EXPECT_EQ(renderer().missing_glyphs(text, TextStyle::sized(12.5f).with_family(Family::Mono)), 0) << text;
    }
}

TEST(TextRenderer, ElideProperties) {
    auto& r = renderer();
    const std::string ell = "\xE2\x80\xA6";
    struct Case {
        std::string text;
        double max;
    };
    const std::vector<Case> cases = {
        {"src/app/ui/changes_screen_with_a_long_name.cpp", 150},
        {"short", 500},
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F g\xE2\x86\x92h \xF0\x9F\x98\x80 tail", 60},  // umlauts, arrow, emoji
        {"e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81",
         20},  // combining accents
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 20},  // ZWJ emoji
        {"\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97", 40},  // CJK
        {std::string(30000, 'x') + " tail", 300},  // longer than any window
        {std::string(12000, '\xCC') + "a", 50},  // invalid UTF-8, long
        {"anything", 0},
        {"anything", 3},
        {"anything", -5},
        {"", 0},
    };
    for (const auto& c : cases) {
        const TextStyle style = TextStyle::sized(13);
        const std::string out = r.elide_to_width_style(c.text, style, c.max);
        const double full = r.measure_styled(c.text, style).width;
        if (full <= std::max(0.0, c.max)) {
            EXPECT_EQ(out, c.text) << c.text;
            continue;
        }
        if (out.empty()) {
            EXPECT_GT(r.measure_styled(ell, style).width, c.max) << c.text;
            continue;
        }
        ASSERT_GE(out.size(), ell.size()) << c.text;
        ASSERT_EQ(out.substr(out.size() - ell.size()), ell) << c.text;
        const std::string prefix = out.substr(0, out.size() - ell.size());
        EXPECT_TRUE(is_prefix_on_stop(r, c.text, prefix)) << c.text << " -> " << out;
        EXPECT_LE(r.measure_styled(out, style).width, c.max) << c.text;
        // Maximal: one more grapheme would not fit.
        const auto stops = r.cursor_stops(c.text);
        auto next = std::upper_bound(stops.begin(), stops.end(), prefix.size());
        if (next != stops.end() && *next < c.text.size()) {
            EXPECT_GT(r.measure_styled(c.text.substr(0, *next) + ell, style).width, c.max) << c.text;
        }
    }
    EXPECT_EQ(r.elide_to_width("src/app/ui/changes_screen_with_a_long_name.cpp", 13, 150),
              "src/app/ui/changes_s" + ell);
    // Never cut inside a grapheme: "é…" is wider than 20.
    EXPECT_EQ(r.elide_to_width("e\xCC\x81"
                               "e\xCC\x81"
                               "e\xCC\x81"
                               "e\xCC\x81",
                               13, 20),
              ell);
}

TEST(TextRenderer, CursorStopsKeepGraphemesWhole) {
    auto& r = renderer();
    struct Case {
        std::string text;
        std::vector<std::size_t> stops;
    };
    const std::vector<Case> cases = {
        {"", {0}},
        {"ab", {0, 1, 2}},
        {"e\xCC\x81x", {0, 3, 4}},
        {"\xC3\xA4\xF0\x9F\x98\x80", {0, 2, 6}},
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB!", {0, 11, 12}},
    };
    for (const auto& c : cases) EXPECT_EQ(r.cursor_stops(c.text), c.stops) << c.text;
}

TEST(TextRenderer, WrapProperties) {
    auto& r = renderer();
    const TextStyle style = TextStyle::sized(13);
    const std::string text = "Wrapped text grows in height as the width shrinks, and words stay whole when they fit.";
    const double one_line = r.measure_styled(text, style).height;
    double last_height = 0;
    for (double width : {2000.0, 400.0, 200.0, 100.0, 40.0, 0.0}) {
        const auto e = r.measure_styled(text, style, width);
        EXPECT_GE(e.height, last_height) << width;
        last_height = e.height;
        if (width >= r.measure_styled("whole", style).width) {
            EXPECT_LE(e.width, width + 1e-6) << width;
        }
        scene::Scene s;
        EXPECT_DOUBLE_EQ(r.draw_text_wrapped(s, Affine{}, text, Color{}, style, width), e.height);
        ASSERT_EQ(s.texts().size(), 1u);
        EXPECT_EQ(s.texts()[0], text);
    }
    EXPECT_DOUBLE_EQ(r.measure_styled(text, style, 2000).height, one_line);
    // Width 0 breaks at every grapheme: one line per character, none lost.
    const auto e0 = r.measure_styled("ab\xF0\x9F\x98\x80", style, 0);
    EXPECT_EQ(e0.lines, 3);
}

TEST(TextRenderer, MeasurementsDoNotDependOnRenderScale) {
    auto& r = renderer();
    const TextStyle mono = TextStyle::sized(12.5f).with_family(Family::Mono);
    const double before = r.measure_styled("00000", mono).width;
    EXPECT_NEAR(before, 37.627, 0.01);
    for (double scale : {1.0, 1.5, 2.0, 3.0}) {
        TextRenderer fresh;
        scene::Scene s;
        fresh.draw_text_styled(s, Affine::translate(4, 4), "00000 MMMM", Color{0, 0, 0, 1}, mono);
        auto img = scene::render_image(s, fresh, int(200 * scale), int(40 * scale), scale);
        EXPECT_DOUBLE_EQ(fresh.measure_styled("00000", mono).width, before) << scale;
    }
}

TEST(TextRenderer, LayoutsAreCachedAcrossFrames) {
    TextRenderer r;
    scene::Scene s;
    for (int frame = 0; frame < 3; ++frame) {
        s.reset();
        for (int i = 0; i < 300; ++i) r.draw_text(s, Affine{}, "row " + std::to_string(i), Color{}, 13);
    }
    const auto stats = r.cache_stats();
    EXPECT_EQ(stats.misses, 300u);
    EXPECT_EQ(stats.hits, 600u);
}

// Five megabytes of message: eighty-character lines, or one line without a break.
std::string long_lines() {
    std::string line(79, 'w');
    for (std::size_t i = 8; i < line.size(); i += 9) line[i] = ' ';
    std::string text;
    while (text.size() < 5'000'000) text += line + "\n";
    return text;
}
std::string one_long_line() {
    std::string text;
    while (text.size() < 5'000'000) text += "word ";
    return text;
}

TEST(TextRenderer, ALongWrappedTextIsLaidOutOnlyAsFarAsItCanBeSeen) {
    const TextStyle style = TextStyle::sized(13);
    for (const std::string& text : {long_lines(), one_long_line()}) {
        TextRenderer r;
        scene::Scene s;
        // A window's band of it, then the same band far down.
        const double shown = r.draw_text_wrapped_visible(s, Affine{}, text, Color{}, style, 600, 0, 800);
        EXPECT_GE(shown, 800);
        EXPECT_LT(r.cache_stats().shaped_bytes, 64'000u);
        std::size_t drawn = 0;
        for (const auto& t : s.texts()) drawn += t.size();
        EXPECT_LT(drawn, 64'000u);
        s.reset();
        r.draw_text_wrapped_visible(s, Affine{}, text, Color{}, style, 600, 20'000, 20'800);
        EXPECT_LT(r.cache_stats().shaped_bytes, 600'000u);
        // Everything: the first lines, then a line "…" for the rest.
        s.reset();
        const double all = r.draw_text_wrapped_visible(s, Affine{}, text, Color{}, style, 600, 0, 1e12);
        EXPECT_LT(r.cache_stats().shaped_bytes, 1'000'000u);
        ASSERT_FALSE(s.texts().empty());
        EXPECT_EQ(s.texts().back(), "\u2026");
        const double line = r.measure_styled("Ag", style).height;
        EXPECT_NEAR(all, line * (TextRenderer::default_max_wrapped_lines + 1), line * 80);
    }
}

TEST(TextRenderer, PiecesOfAWrappedTextStackAsTheWholeLaysOut) {
    auto& r = renderer();
    const TextStyle style = TextStyle::sized(13);
    std::string text;
    for (int i = 0; text.size() < 20'000; ++i) text += "line " + std::to_string(i) + (i % 7 == 0 ? "\n\n" : "\n");
    text += "end";
    scene::Scene s;
    const double pieces = r.draw_text_wrapped_visible(s, Affine{}, text, Color{}, style, 300, 0, 1e12);
    EXPECT_NEAR(pieces, r.measure_styled(text, style, 300).height, 0.5);
    EXPECT_GT(s.texts().size(), 4u);
    // A short text is one layout, as draw_text_wrapped makes it.
    s.reset();
    EXPECT_DOUBLE_EQ(r.draw_text_wrapped_visible(s, Affine{}, "a few words", Color{}, style, 40, 0, 10),
                     r.measure_styled("a few words", style, 40).height);
    EXPECT_EQ(s.texts(), std::vector<std::string>{"a few words"});
}

TEST(TextRenderer, ALongTextIsElidedFromItsHead) {
    TextRenderer r;
    const std::string text = one_long_line();
    const std::string out = r.elide_to_width(text, 13, 400);
    EXPECT_TRUE(out.starts_with("word word"));
    EXPECT_TRUE(out.ends_with("\u2026"));
    EXPECT_LE(r.measure(out, 13).width, 400);
    EXPECT_LT(r.cache_stats().shaped_bytes, 64'000u);
    // Wide enough for the whole head, it still says that more follows.
    EXPECT_TRUE(r.elide_to_width(text, 13, 1e9).ends_with("\u2026"));
}

TEST(TextRenderer, InvalidUtf8IsDrawnNotDropped) {
    auto& r = renderer();
    const std::string bad =
        "ab\xFF\xFE"
        "cd";
    EXPECT_GT(r.measure(bad, 13).width, r.measure("abcd", 13).width);
    const std::string out = r.elide_to_width(bad, 13, 25);
    EXPECT_LE(r.measure(out, 13).width, 25);
}

TEST(TextRenderer, CaretPositionsAndHits) {
    auto& r = renderer();
    const TextStyle style = TextStyle::sized(14);
    const std::string text =
        "a\xC3\xA4"
        "e\xCC\x81z";  // a, ä, é (combining), z
    const auto stops = r.cursor_stops(text);
    ASSERT_EQ(stops, (std::vector<std::size_t>{0, 1, 3, 6, 7}));
    double last = -1;
    for (std::size_t s : stops) {
        const Rect caret = r.caret_rect(text, style, s);
        EXPECT_GT(caret.x0, last) << s;
        EXPECT_GT(caret.height(), 10) << s;
        last = caret.x0;
        // A hit just right of a caret position lands on it.
        EXPECT_EQ(r.index_at(text, style, {caret.x0 + 0.5, 5}), s) << s;
    }
    EXPECT_EQ(r.index_at(text, style, {-20, 5}), 0u);
    EXPECT_EQ(r.index_at(text, style, {500, 5}), text.size());
    EXPECT_EQ(r.index_at("", style, {10, 5}), 0u);
    EXPECT_DOUBLE_EQ(r.caret_rect("", style, 0).x0, 0);
    EXPECT_EQ(r.word_stops("one two"), (std::vector<std::size_t>{0, 3, 4, 7}));
}

// The one-pass stops agree with asking for each caret on its own, on one line and wrapped.
TEST(TextRenderer, CaretStopsMatchTheCaretOfEachStop) {
    auto& r = renderer();
    const TextStyle style = TextStyle::sized(14);
    struct Case {
        std::string text;
        double wrap;
    };
    const std::vector<Case> cases = {
        {"a\xC3\xA4"
         "e\xCC\x81z",
         -1},
        {"alpha beta gamma delta epsilon zeta", 90},
        {"first line\nsecond\n\nfourth after an empty line", 120},
        {"wrapped at a very long wordwithoutanyspacesatall that breaks inside", 60},
        {"中文文件名 and 日本語", 70},
        {"trailing newline\n", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        const auto stops = r.caret_stops(c.text, style, c.wrap);
        std::vector<std::size_t> offsets;
        for (const auto& stop : stops) {
            offsets.push_back(stop.offset);
            const Rect alone = r.caret_rect(c.text, style, stop.offset, c.wrap);
            EXPECT_NEAR(stop.caret.x0, alone.x0, 0.01) << c.text << " at " << stop.offset;
            EXPECT_NEAR(stop.caret.y0, alone.y0, 0.01) << c.text << " at " << stop.offset;
            EXPECT_NEAR(stop.caret.y1, alone.y1, 0.01) << c.text << " at " << stop.offset;
        }
        EXPECT_EQ(offsets, r.cursor_stops(c.text)) << c.text;
    }
}

TEST(TextRenderer, InkScalesWithTheRenderScale) {
    auto& r = renderer();
    scene::Scene s;
    r.draw_text(s, Affine::translate(3, 3), "Scale me", Color{0, 0, 0, 1}, 16);
    auto ink_right = [&](double scale) {
        const auto img = scene::render_image(s, r, int(100 * scale), int(30 * scale), scale);
        int right = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if ((img.at(x, y) >> 24) > 0) right = std::max(right, x);
        return right / scale;
    };
    const double at1 = ink_right(1), at2 = ink_right(2), at3 = ink_right(3);
    EXPECT_NEAR(at2, at1, 1.0);
    EXPECT_NEAR(at3, at1, 1.0);
    EXPECT_LE(at1, 3 + r.measure("Scale me", 16).width + 1);
}
