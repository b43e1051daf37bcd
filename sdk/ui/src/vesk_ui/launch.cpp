#include "vesk_ui/launch.hpp"

#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "vesk_rt/runtime.hpp"
#include "vesk_ui/sdl_window.hpp"

namespace vesk_ui::launch {
namespace {

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

int run(LaunchDescriptor d, std::vector<std::string> argv) {
    std::string program = argv.empty() ? d.app_id : std::filesystem::path(argv.front()).filename().string();
    std::vector<std::string> args(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
    auto parsed = LaunchArgs::parse(args, d.value_flags);
    if (!parsed) {
        fmt::print(stderr, "{}: {}\n", program, parsed.error());
        return 2;
    }
    if (d.cli) {
        auto outcome = d.cli(*parsed);
        if (!outcome) {
            fmt::print(stderr, "{}: {}\n", program, outcome.error());
            return 1;
        }
        if (*outcome == Cli::Handled) return 0;
    }

    App app;
    if (d.init) d.init(app);
    std::unique_ptr<widget::Widget> root;
    if (parsed->scene() && d.scene_app) root = d.scene_app(*parsed);
    else if (d.default_app) root = d.default_app();
    if (!root) {
        fmt::print(stderr, "{}: no application widget to show\n", program);
        return 1;
    }
    app_state::State state = d.persistence ? d.persistence(d.app_id) : app_state::State::in_memory();
    // Typed actions dispatched into the document find their decoders here.
    state.document().set_action_registry(&app.action_registry());

    Size size = d.default_window_size ? d.default_window_size() : default_window_logical_size;
    if (!(size.w >= 1 && size.h >= 1)) size = default_window_logical_size;
    sdl::WindowOptions options{app.window_title().empty() ? program : app.window_title(), size, shot_theme(*parsed)};
    // Blocking network steps are refused on the thread that paints and handles input.
    vesk_rt::mark_ui_thread();
    return sdl::run_window(*root, state, options);
}

}  // namespace

int run_or_exit(LaunchDescriptor descriptor, int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return run(std::move(descriptor), std::move(args));
}

int run_or_exit(LaunchDescriptor descriptor) { return run(std::move(descriptor), own_arguments()); }

theme::Theme shot_theme(const LaunchArgs& args) {
    return args.theme() == std::optional<std::string>("dark") ? theme::Theme::dark() : theme::Theme::light();
}

}  // namespace vesk_ui::launch
