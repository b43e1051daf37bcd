#include "ui/launch_callbacks.hpp"

#include "app/action_registration.hpp"
#include "app/controller.hpp"
#include "git/held_files.hpp"
#include "git/local_ops.hpp"
#include "git/local_stop.hpp"
#include "git/text.hpp"

#include <app_state/state.hpp>
#include <vesk_ui/harness.hpp>
#include <vesk_ui/persist.hpp>
#include <vesk_ui/quit.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarvel {

using vesk_ui::launch::Cli;
using vesk_ui::launch::LaunchArgs;

namespace {

constexpr std::string_view commit_scene_message = "Flush the blur pass before presenting";

void set_environment(const char* name, const char* value) {
    if (setenv(name, value, 1) != 0) {
        fmt::print(stderr, "tarvel: could not set {}\n", name);
        std::exit(1);
    }
}

std::string repository_path_from_environment() {
    if (auto repo = environment_text("TARVEL_REPO")) return *repo;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

}  // namespace

std::unique_ptr<TarvelApp> default_app() { return std::make_unique<TarvelApp>(tarvel_app_from_environment()); }

std::unique_ptr<TarvelApp> initial_state_callback(const LaunchArgs& args) {
    return configure_launch_environment(false, args.scene());
}

std::unique_ptr<TarvelApp> configure_launch_environment(bool flap_open, std::optional<std::string> scene) {
    if (std::getenv("TARVEL_REPO") == nullptr) set_environment("TARVEL_SAMPLE", "1");
    if (flap_open) set_environment("TARVEL_FLAP_OPEN", "1");
    return app_for_scene(scene);
}

std::unique_ptr<TarvelApp> app_for_scene(const std::optional<std::string>& scene) {
    if (scene == "empty") return std::make_unique<TarvelApp>(empty_app_state());
    auto app = default_app();
    if (scene == "split") {
        app->view_settings.diff_layout = DiffLayout::Split;
        app->keep_state_settings = true;
    } else if (scene == "history") {
        show_screen(*app, Screen::History);
    } else if (scene == "branches") {
        show_screen(*app, Screen::Branches);
    } else if (scene == "commit") {
        app->commit_input.set_text(std::string(commit_scene_message));
    } else if (scene == "discard") {
        arm_file_confirmation(*app);
    }
    return app;
}

void init_app(vesk_ui::launch::App& app) {
    app.set_window_title("Tarvel");
    register_actions(app.action_registry_mut());
    // A checkout runs on the window's thread: it looks for a close or SIGTERM at every file.
    watch_for_quit(vesk_ui::quit_queued);
}

std::expected<Cli, std::string> stage_and_commit(const std::string& path, const std::string& message) {
    // No window and no event loop here: a signal ends the process at once, and the locks go with it.
    remove_held_files_on_signals();
    auto committed = stage_all_and_commit(path, message);
    if (!committed) {
        const std::string reason = committed.error().error.outermost_text();
        if (committed.error().step == StageCommitFailure::Step::Stage)
            return std::unexpected(fmt::format("could not stage changes: {}", reason));
        return std::unexpected(fmt::format("could not create commit: {}", reason));
    }
    fmt::print("tarvel: committed {} to {}\n", short_id(*committed), path);
    std::fflush(stdout);
    return Cli::Handled;
}

std::expected<Cli, std::string> write_narrow_shot(const LaunchArgs& args, const std::string& png_path) {
    auto app = configure_launch_environment(true, args.scene());
    auto harness = vesk_ui::harness::FrameHarness::new_with_theme(
        app_state::State::in_memory(), std::move(app), shot_width, shot_height, vesk_ui::launch::shot_theme(args));
    if (auto written = harness.write_png(png_path); !written)
        return std::unexpected(fmt::format("could not write shot to {}: {}", png_path, written.error()));
    fmt::print("tarvel: wrote shot to {}\n", png_path);
    std::fflush(stdout);
    return args.open_after_shot() ? Cli::NotHandled : Cli::Handled;
}

std::expected<Cli, std::string> handle_cli(const LaunchArgs& args) {
    if (auto message = args.value(stage_commit_flag))
        return stage_and_commit(repository_path_from_environment(), *message);
    if (auto png = args.value(shots_narrow_flag)) return write_narrow_shot(args, *png);
    return Cli::NotHandled;
}

vesk_ui::launch::LaunchDescriptor launch_descriptor() {
    vesk_ui::launch::LaunchDescriptor d;
    d.app_id = "dev.tarvel.Tarvel";
    d.value_flags = {std::string(stage_commit_flag), std::string(shots_narrow_flag)};
    d.scenes = {"changes", "split", "history", "branches", "commit", "discard", "empty"};
    d.default_app = [] { return std::unique_ptr<vesk_ui::widget::Widget>(default_app()); };
    d.scene_app = [](const LaunchArgs& args) {
        return std::unique_ptr<vesk_ui::widget::Widget>(initial_state_callback(args));
    };
    d.init = init_app;
    d.cli = handle_cli;
    d.default_window_size = [] { return vesk_ui::Size{1280, 800}; };
    d.extra = [] { return 1; };
    d.persistence = vesk_ui::persist::open;
    d.flags = {1, 0, 1, 1};
    return d;
}

}  // namespace tarvel
