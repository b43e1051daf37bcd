// What answering the SDK's automation queries costs on a large repository picture: the resource
// tree (400 commits, 200 branches and tags, 2,000 changes, all bounded by their collections), the
// accessibility tree of a Changes and a History frame, and one semantic action (which rebuilds
// the tree to find its entry). Prints the median and 99th percentile of each in microseconds.
// Usage: automation_queries [rounds]
#include "app/action_registration.hpp"
#include "ui/accessibility.hpp"
#include "ui/tarvel_app.hpp"

#include <app_state/state.hpp>
#include <vesk_ui/harness.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace tarvel;
using Clock = std::chrono::steady_clock;

namespace {

std::unique_ptr<TarvelApp> large_app(Screen screen) {
    RepoSnapshot snapshot = empty_snapshot();
    snapshot.name = "renderer";
    snapshot.path = "/srv/work/renderer/";
    snapshot.head = "main";
    for (int i = 0; i < 400; ++i) {
        CommitRecord c;
        c.id = fmt::format("{:040x}", 0x9e3779b97f4a7c15ull * static_cast<unsigned>(i + 1));
        c.summary = fmt::format("Change number {} of the renderer", i);
        c.author_name = "Jane Doe";
        c.relative_time = fmt::format("{} hours ago", i + 1);
        snapshot.history.push_back(std::move(c));
    }
    for (int i = 0; i < 200; ++i) {
        snapshot.branches.push_back(
            {fmt::format("feature/topic-{}", i), "1a2b3c4", std::nullopt, 0, 0, i == 0, i % 4 == 3});
        snapshot.tags.push_back({fmt::format("v1.{}.0", i), "5d6e7f8", std::nullopt});
    }
    for (int i = 0; i < 2000; ++i) {
        const ChangeArea area = i % 3 == 0   ? ChangeArea::Staged
                                : i % 3 == 1 ? ChangeArea::Unstaged
                                             : ChangeArea::Untracked;
        change_list(snapshot, area)
            .push_back(
                {fmt::format("src/module-{}/file-{}.cpp", i % 40, i), std::nullopt, 3, 1, area, ChangeKind::Modified});
    }
    auto app = std::make_unique<TarvelApp>(build_app_state(std::move(snapshot), DiffMap{}));
    app->screen = screen;
    return app;
}

void report(const char* label, int rounds, const std::function<void()>& query) {
    std::vector<double> us;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        query();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    fmt::print("{:<28} median {:8.1f} us   p99 {:8.1f} us\n", label, us[us.size() / 2],
               us[std::min(us.size() - 1, us.size() * 99 / 100)]);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // As the launcher does: a toggle's dispatch finds the decoder of its typed action.
    vesk_actions::ActionRegistry registry;
    register_actions(registry);
    for (Screen screen : {Screen::Changes, Screen::History}) {
        auto harness = vesk_ui::harness::FrameHarness::new_with_theme(app_state::State::in_memory(), large_app(screen),
                                                                      1280, 800, vesk_ui::theme::Theme::light());
        harness.state().document().set_action_registry(&registry);
        harness.frame();
        auto& app = static_cast<TarvelApp&>(harness.widget());
        const char* name = screen == Screen::Changes ? "changes" : "history";
        if (screen == Screen::Changes) {
            report("resource tree", rounds, [&] { (void)app.resource_model(harness.state().document()); });
        }
        report(fmt::format("accessibility tree ({})", name).c_str(), rounds, [&] { (void)app.accessibility(); });
        vesk_actions::ActionContext context;
        context.state_document = &harness.state().document();
        report(fmt::format("semantic action ({})", name).c_str(), rounds,
               [&] { (void)app.perform_action("git.syntax-highlight", vesk_ui::access::PlainAction::Click, context); });
    }
}
