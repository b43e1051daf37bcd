// Frame benchmark: builds and renders a 1280 x 800 window frame shaped like the History and
// Changes screens (about 400 text rows with rules, round fills and highlighted code) and prints
// the median build, render and total times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk_ui/paint.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/syntax.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widgets.hpp"

using namespace vesk_ui;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int width = 1280, height = 800;
constexpr double row_h = 18;

struct Counts {
    int texts = 0, fills = 0, strokes = 0;
};

const char* const summaries[] = {
    "Fix the lane colour of merged branches in the history graph", "Stage hunks by header and refuse stale ones",
    "Add the split diff layout with paired replacement rows",      "Elide long paths on a grapheme boundary",
    "Keep the flap at rest on the first frame after start-up",     "Update the German message bundle",
};
const char* const code[] = {
    "    for (std::size_t i = 0; i < rows.size(); ++i) {",
    "        const auto& row = rows[i]; // one history row",
    "        if (row.top > y1) break;",
    "        paint_row(scene, renderer, transform, theme, row, \"ellipsis\");",
    "    }",
    "    return HunkButtonZone{hunk, rect, Action::Toggle};",
};

void build_frame(scene::Scene& s, text::TextRenderer& r, const theme::Theme& th, int scroll, Counts& n) {
    const auto& c = th.colors;
    const Affine t{};
    const text::TextStyle mono = text::TextStyle::sized(12.5f).with_family(text::Family::Mono);
    // Header band with tabs.
    paint::fill_rect(s, t, {0, 0, width, 52}, c.surface);
    s.stroke({1, scene::Join::Round, scene::Cap::Round}, t, surface::edge_on(c.surface),
             scene::Path::line({0, 52}, {width, 52}));
    double x = 16;
    for (const char* tab : {"Changes", "History", "Branches"}) {
        const double w = r.measure_weighted(tab, 13, 1).width;
        surface::card(s, t, {x - 6, 10, x + w + 6, 42}, 9, c.background);
        r.draw_text_weighted(s, t * Affine::translate(x, 26 - r.measure_weighted(tab, 13, 1).height / 2), tab,
                             c.text_primary, 1, 13);
        x += w + 28;
    }
    // History list: graph, avatar, summary, author, age: 5 texts per row over 42 rows.
    const double list_w = 560;
    paint::fill_rect(s, t, {0, 52, list_w, height}, c.surface);
    s.push_clip(t, scene::Path::rect({0, 52, list_w, height}));
    for (int i = 0; i < 42; ++i) {
        const int k = i + scroll;
        const double y = 56 + i * row_h;
        if (k % 7 == 3) paint::fill_rect(s, t, {0, y, list_w, y + row_h}, tokens::colors::Colors::lift(c, 0.72f));
        scene::Path lane;
        lane.move_to(14, y).line_to(14, y + row_h);
        s.stroke({2, scene::Join::Round, scene::Cap::Round}, t, tokens::colors::Colors::categorical(c, k % 6), lane);
        paint::fill_round(s, t, {10, y + 5, 18, y + 13}, 4, tokens::colors::Colors::categorical(c, k % 6));
        widgets::Avatar::draw_at(s, r, t, {28, y + 1, 44, y + 17}, widgets::Avatar::initials_for_name("Jane Doe"),
                                 tokens::colors::Colors::categorical(c, (k + 1) % 6));
        const std::string summary = fmt::format("{} (#{})", summaries[k % 6], k);
        const std::string shown = r.elide_to_width(summary, 13, 330);
        r.draw_text(s, t * Affine::translate(52, y + 1), shown, c.text_primary, 13);
        r.draw_text(s, t * Affine::translate(392, y + 2), r.elide_to_width("Jane Doe", 12, 80), c.text_secondary, 12);
        r.draw_text(s, t * Affine::translate(480, y + 2), fmt::format("{} hours ago", k % 24 + 1), c.text_muted, 12);
        if (k % 5 == 0) {
            const double pw = r.measure_weighted("main", 11, 1).width + 12;
            paint::fill_round(s, t, {300, y + 2, 300 + pw, y + 16}, 7, c.accent_soft);
            r.draw_text_weighted(s, t * Affine::translate(306, y + 3), "main", c.accent, 1, 11);
        }
        s.stroke({1, scene::Join::Round, scene::Cap::Round}, t, tokens::colors::Colors::lift(c, 0.35f),
                 scene::Path::line({0, y + row_h - 0.5}, {list_w, y + row_h - 0.5}));
    }
    s.pop_clip();
    // Diff view: numbers, rule, marker and highlighted code spans per row over 41 rows.
    const double dx = list_w;
    paint::fill_rect(s, t, {dx, 52, width, height}, c.background);
    s.push_clip(t, scene::Path::rect({dx, 52, width, height}));
    const auto highlighter = syntax::SyntaxHighlighter::for_token_or_plain("cpp");
    for (int i = 0; i < 41; ++i) {
        const int k = i + scroll;
        const double y = 60 + i * row_h;
        if (k % 4 == 1) paint::fill_rect(s, t, {dx, y, width, y + row_h}, c.success.with_alpha8(28));
        const std::string old_no = std::to_string(100 + k), new_no = std::to_string(102 + k);
        r.draw_text_styled(s, t * Affine::translate(dx + 40 - r.measure_styled(old_no, mono).width, y + 2), old_no,
                           c.text_secondary, mono);
        r.draw_text_styled(s, t * Affine::translate(dx + 84 - r.measure_styled(new_no, mono).width, y + 2), new_no,
                           c.text_secondary, mono);
        s.stroke({1, scene::Join::Round, scene::Cap::Round}, t, c.rule,
                 scene::Path::line({dx + 92, y}, {dx + 92, y + row_h}));
        r.draw_text_styled(s, t * Affine::translate(dx + 96, y + 2), k % 4 == 1 ? "+" : " ", c.success, mono);
        const std::string_view line = code[k % 6];
        double cx = dx + 110;
        auto state = highlighter.start();
        for (const auto& span : state.highlight_line(line)) {
            if (span.cls == syntax::cls::End) break;
            const auto piece = line.substr(span.start, span.end - span.start);
            if (piece.find_first_not_of(' ') != std::string_view::npos)
                r.draw_text_styled(s, t * Affine::translate(cx, y + 2), piece, c.text_primary, mono);
            cx += r.measure_styled(piece, mono).width;
        }
        if (k % 9 == 0) {
            widgets::Button::paint(
                s, r, t, th, {"Stage hunk", {width - 200.0, y + 1, width - 110.0, y + 17}, 5, 11, 1, 0, false, false});
            widgets::Button::paint(
                s, r, t, th, {"Discard", {width - 100.0, y + 1, width - 20.0, y + 17}, 5, 11, 1, 4, false, false});
        }
    }
    s.pop_clip();
    for (const auto& cmd : s.commands()) {
        n.texts += std::holds_alternative<scene::TextCmd>(cmd);
        n.fills += std::holds_alternative<scene::FillCmd>(cmd);
        n.strokes += std::holds_alternative<scene::StrokeCmd>(cmd);
    }
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void run(const char* label, double scale, bool scrolling, int frames) {
    text::TextRenderer r;
    const auto th = theme::Theme::light();
    const int pw = int(width * scale), ph = int(height * scale);
    std::vector<uint32_t> pixels(std::size_t(pw) * ph);
    std::vector<double> build, render, total;
    Counts counts;
    double cold = 0;
    scene::Scene s;
    for (int f = 0; f < frames + 1; ++f) {
        Counts n;
        const auto t0 = Clock::now();
        s.reset();
        build_frame(s, r, th, scrolling ? f : 0, n);
        const auto t1 = Clock::now();
        scene::render_into(s, r, pixels.data(), pw, ph, pw * 4, scale, th.colors.background);
        const auto t2 = Clock::now();
        if (f == 0) {
            cold = ms(t2 - t0);
            counts = n;
            continue;
        }
        build.push_back(ms(t1 - t0));
        render.push_back(ms(t2 - t1));
        total.push_back(ms(t2 - t0));
    }
    std::printf(
        "%-26s scale %.0f: median frame %6.2f ms (build %5.2f ms, render %5.2f ms); first frame %6.2f ms; "
        "%d texts, %d fills, %d strokes\n",
        label, scale, median(total), median(build), median(render), cold, counts.texts, counts.fills, counts.strokes);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    run("static frame", 1, false, frames);
    run("scrolling one row a frame", 1, true, frames);
    run("static frame", 2, false, frames);
    return 0;
}
