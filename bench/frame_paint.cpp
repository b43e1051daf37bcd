// Frame benchmark of the real window: TarvelApp drawn through the frame harness and rendered into
// a pixel buffer, as the window loop does, at 1280 x 800 and at scale 2. Screens: History with 400
// rows, Changes with a 2,000-line diff, Branches with 200 branches and 200 tags. Prints the median
// and 99th percentile frame time of each, still and while scrolling, and how many texts a frame
// had to shape (lay out anew; a still frame should shape none); and the frames of a 5 MB commit
// message in the commit detail and in the commit box. Usage: frame_paint [frames]
// [folder for a PNG of each screen].
#include "ui/tarvel_app.hpp"

#include <app_state/state.hpp>
#include <vesk_ui/harness.hpp>
#include <vesk_ui/scene.hpp>
#include <vesk_ui/scene_damage.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace tarvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int width = 1280, height = 800;

const char* const summaries[] = {
    "Fix the lane colour of merged branches in the history graph",
    "Stage hunks by header and refuse stale ones",
    "Add the split diff layout with paired replacement rows",
    "Elide long paths on a grapheme boundary",
};
const char* const code[] = {
    "    for (std::size_t i = 0; i < rows.size(); ++i) {",
    "        const auto& row = rows[i]; // one history row",
    "        if (row.top > y1) break;",
    "        paint_row(scene, renderer, transform, theme, row, \"ellipsis\");",
    "    }",
};

std::string id_of(int n) { return fmt::format("{:08x}{:032x}", 0x9e3779b9u * static_cast<unsigned>(n + 1), n); }

// 400 commits on two lines of work that merge every tenth commit, with a few labels.
std::vector<CommitRecord> history() {
    std::vector<CommitRecord> rows;
    for (int i = 0; i < 400; ++i) {
        CommitRecord c;
        c.id = id_of(i);
        c.summary = fmt::format("{} (#{})", summaries[i % 4], i);
        c.author_name = i % 3 ? "Jane Doe" : "Oswin Kowal";
        c.author_email = i % 3 ? "jane@example.com" : "oswin@example.com";
        c.relative_time = fmt::format("{} hours ago", i + 1);
        if (i + 1 < 400) c.parents.push_back(id_of(i + 1));
        if (i % 10 == 0 && i + 2 < 400) c.parents.push_back(id_of(i + 2));
        if (i == 0)
            c.refs = {{"HEAD", RefKind::Head}, {"main", RefKind::Branch}, {"origin/main", RefKind::RemoteBranch}};
        if (i % 50 == 7) c.refs.push_back({fmt::format("v0.{}.0", i / 50), RefKind::Tag});
        rows.push_back(std::move(c));
    }
    return rows;
}

// One modified file whose diff has 2,000 lines in 40 hunks.
std::string big_patch() {
    std::string patch = "diff --git a/src/view.cpp b/src/view.cpp\n--- a/src/view.cpp\n+++ b/src/view.cpp\n";
    for (int h = 0; h < 40; ++h) {
        const int start = 1 + h * 60;
        patch += fmt::format("@@ -{},48 +{},49 @@ void paint_hunk_{}()\n", start, start, h);
        for (int k = 0; k < 49; ++k) {
            const char marker = k % 7 == 3 ? '-' : k % 7 == 4 || k % 7 == 5 ? '+' : ' ';
            patch += marker;
            patch += code[(h + k) % 5];
            patch += '\n';
        }
    }
    return patch;
}

std::unique_ptr<TarvelApp> app_for(Screen screen) {
    RepoSnapshot snapshot = empty_snapshot();
    snapshot.name = "renderer";
    snapshot.head = "main";
    snapshot.user_name = "Jane Doe";
    snapshot.user_email = "jane@example.com";
    snapshot.history = history();
    for (int i = 0; i < 200; ++i) {
        snapshot.branches.push_back({fmt::format("feature/topic-{}", i), "1a2b3c4", std::nullopt,
                                     static_cast<std::uint32_t>(i % 3), 0, i == 0, i % 4 == 3});
        snapshot.tags.push_back({fmt::format("v1.{}.0", i), "5d6e7f8",
                                 i % 2 ? std::optional<std::string>("Release notes for this tag") : std::nullopt});
    }
    snapshot.unstaged.push_back({"src/view.cpp", std::nullopt, 1200, 400, ChangeArea::Unstaged, ChangeKind::Modified});
    for (int i = 0; i < 30; ++i)
        snapshot.untracked.push_back(
            {fmt::format("docs/page-{}.md", i), std::nullopt, 10, 0, ChangeArea::Untracked, ChangeKind::Untracked});
    DiffMap diffs;
    diffs.emplace(DiffKey{"src/view.cpp", false}, parse_unified_diff("src/view.cpp", "cpp", big_patch()));

    auto app = std::make_unique<TarvelApp>(build_app_state(std::move(snapshot), std::move(diffs)));
    app->screen = screen;
    app->selected_area = ChangeArea::Unstaged;
    app->selected_index = 0;
    return app;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of this thread: what a frame costs without the waits a loaded machine adds.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void run(const char* label, Screen screen, double scale, bool scrolling, int frames, const char* png_dir) {
    auto harness = vesk_ui::harness::FrameHarness::new_with_theme(app_state::State::in_memory(), app_for(screen), width,
                                                                  height, vesk_ui::theme::Theme::light());
    harness.set_scale(scale);
    // To look at what is measured.
    if (png_dir && !scrolling) harness.render_png(fmt::format("{}/{}-{:.0f}x.png", png_dir, label, scale));
    auto& app = static_cast<TarvelApp&>(harness.widget());
    const int pw = static_cast<int>(width * scale), ph = static_cast<int>(height * scale);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(pw) * ph);
    std::vector<double> build, total, cpu, shaped;
    for (int f = 0; f <= frames; ++f) {
        if (scrolling) {
            // One row a frame, wrapping round, as a wheel turned steadily would.
            app.history_scroll = (f * 72) % 20000;
            app.diff_scroll = (f * 18) % 30000;
        }
        const auto misses = harness.renderer().cache_stats().misses;
        const double c0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        const auto& scene = harness.frame();
        const auto t1 = Clock::now();
        vesk_ui::scene::render_into(scene, harness.renderer(), pixels.data(), pw, ph, pw * 4, scale);
        const auto t2 = Clock::now();
        const double c2 = thread_cpu_ms();
        if (f == 0) continue;  // the first frame lays out every text once
        build.push_back(ms(t1 - t0));
        total.push_back(ms(t2 - t0));
        cpu.push_back(c2 - c0);
        shaped.push_back(static_cast<double>(harness.renderer().cache_stats().misses - misses));
    }
    std::printf(
        "%-9s %-9s scale %.0f: median %6.2f ms, p99 %6.2f ms; CPU median %6.2f ms, p99 %6.2f ms (drawing %5.2f ms); "
        "texts shaped per frame: median %.0f, most %.0f\n",
        label, scrolling ? "scrolling" : "still", scale, percentile(total, 0.5), percentile(total, 0.99),
        percentile(cpu, 0.5), percentile(cpu, 0.99), percentile(build, 0.5), percentile(shaped, 0.5),
        percentile(shaped, 1.0));
}

// A 5 MB commit message: in the commit detail (scrolled down frame by frame) and in the commit
// box, arriving in a window already drawn (as after a commit or a paste). Every frame from its
// arrival counts, the first one too: it is the one that used to freeze.
void run_long_message(Screen screen, int frames) {
    std::string summary, body;
    while (summary.size() < 2'500'000) summary += "summary ";
    while (body.size() < 2'500'000) body += std::string(70, 'b') + " body line\n";
    auto harness = vesk_ui::harness::FrameHarness::new_with_theme(app_state::State::in_memory(), app_for(screen), width,
                                                                  height, vesk_ui::theme::Theme::light());
    auto& app = static_cast<TarvelApp&>(harness.widget());
    app.history_selection = 0;
    harness.frame();
    app.snapshot.history[0].summary = summary;
    app.snapshot.history[0].body = body;
    if (screen == Screen::Changes) app.commit_input.set_text(summary + "\n\n" + body);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    std::vector<double> total;
    for (int f = 0; f < frames; ++f) {
        app.detail_scroll = f * 36.0;
        const auto t0 = Clock::now();
        const auto& scene = harness.frame();
        vesk_ui::scene::render_into(scene, harness.renderer(), pixels.data(), width, height, width * 4, 1);
        total.push_back(ms(Clock::now() - t0));
    }
    std::printf("5 MB message, %-6s: first frame %6.2f ms, median %6.2f ms, slowest %6.2f ms\n",
                screen == Screen::History ? "detail" : "box", total.front(), percentile(total, 0.5),
                percentile(total, 1.0));
}

// The window's frame at a size and scale, as the loop drew it before (the buffer zeroed, the whole
// frame drawn, then copied to the window surface) and as it draws it now (straight into the
// surface, only what changed since the frame on screen). `step` changes the state as one wheel
// notch or one arrow key does.
void run_changed_only(const char* label, Screen screen, int logical_w, int logical_h, double scale, int frames,
                      void (*step)(TarvelApp&, int)) {
    // One window drawn each way, through the same steps, each with its own text cache.
    auto open = [&] {
        auto h = vesk_ui::harness::FrameHarness::new_with_theme(app_state::State::in_memory(), app_for(screen),
                                                                logical_w, logical_h, vesk_ui::theme::Theme::light());
        h.set_scale(scale);
        return h;
    };
    auto before = open(), now = open();
    const int pw = static_cast<int>(logical_w * scale), ph = static_cast<int>(logical_h * scale);
    const auto clear = vesk_ui::theme::Theme::light().colors.background;
    std::vector<std::uint32_t> buffer(static_cast<std::size_t>(pw) * ph), surface(buffer.size()), own(buffer.size());
    before.frame();
    vesk_ui::scene::Scene shown = now.frame();
    vesk_ui::scene::render_into(shown, now.renderer(), own.data(), pw, ph, pw * 4, scale, clear);
    std::vector<double> whole, changed, share;
    for (int f = 1; f <= frames; ++f) {
        step(static_cast<TarvelApp&>(before.widget()), f);
        auto t0 = Clock::now();
        const vesk_ui::scene::Scene& scene = before.frame();
        buffer.assign(buffer.size(), 0);
        vesk_ui::scene::render_into(scene, before.renderer(), buffer.data(), pw, ph, pw * 4, scale, clear);
        for (std::size_t i = 0; i < buffer.size(); ++i) surface[i] = buffer[i] | 0xFF000000u;  // the copy
        whole.push_back(ms(Clock::now() - t0));

        step(static_cast<TarvelApp&>(now.widget()), f);
        t0 = Clock::now();
        const vesk_ui::scene::Scene& next = now.frame();
        const auto change = vesk_ui::scene::frame_change(shown, next, now.renderer(), pw, ph, scale);
        for (const auto& shift : change.shifts) vesk_ui::scene::apply_shift(own.data(), pw, ph, pw * 4, shift);
        const auto& regions = change.regions;
        vesk_ui::scene::render_regions_into(next, now.renderer(), own.data(), pw, ph, pw * 4, scale, clear, regions);
        shown = next;
        changed.push_back(ms(Clock::now() - t0));
        double area = 0;
        for (const auto& r : regions) area += static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0);
        share.push_back(area / (static_cast<double>(pw) * ph));
    }
    std::printf("%-26s %4dx%-4d scale %.0f: whole frame median %6.2f ms, p90 %6.2f ms; changed only median %6.2f ms, "
                "p90 %6.2f ms (%.0f%% of the frame drawn); %.2fx\n",
                label, pw, ph, scale, percentile(whole, 0.5), percentile(whole, 0.9), percentile(changed, 0.5),
                percentile(changed, 0.9), 100 * percentile(share, 0.5),
                percentile(changed, 0.5) > 0 ? percentile(whole, 0.5) / percentile(changed, 0.5) : 0.0);
}

void scroll_diff(TarvelApp& app, int f) { app.diff_scroll = (f % 200) * 36.0; }
void scroll_history(TarvelApp& app, int f) { app.history_scroll = (f % 200) * 36.0; }
void select_commit(TarvelApp& app, int f) { app.history_selection = static_cast<std::uint64_t>(f % 12); }

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const char* png_dir = argc > 2 ? argv[2] : nullptr;
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1280, 800}}) {
        run_changed_only("Changes, diff scrolled", Screen::Changes, w, h, 2, frames, scroll_diff);
        run_changed_only("History, list scrolled", Screen::History, w, h, 2, frames, scroll_history);
        run_changed_only("History, selection moved", Screen::History, w, h, 2, frames, select_commit);
    }
    run_long_message(Screen::History, frames);
    run_long_message(Screen::Changes, frames);
    for (double scale : {1.0, 2.0}) {
        for (bool scrolling : {false, true}) {
            run("History", Screen::History, scale, scrolling, frames, png_dir);
            run("Changes", Screen::Changes, scale, scrolling, frames, png_dir);
            if (!scrolling) run("Branches", Screen::Branches, scale, false, frames, png_dir);  // nothing scrolls there
        }
    }
    return 0;
}
