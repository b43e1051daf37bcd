#pragma once
// What the program hands the launcher: the application factories with their screenshot scenes,
// the init callback, and the two headless command-line modes.

#include "ui/tarvel_app.hpp"

#include <vesk_ui/launch.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

inline constexpr std::string_view stage_commit_flag = "--stage-commit";
inline constexpr std::string_view shots_narrow_flag = "--shots-narrow";
inline constexpr int shot_width = 680, shot_height = 860;

std::unique_ptr<TarvelApp> default_app();
std::unique_ptr<TarvelApp> initial_state_callback(const vesk_ui::launch::LaunchArgs& args);
// Without TARVEL_REPO the demonstration repository is shown; flap_open presets the flap.
std::unique_ptr<TarvelApp> configure_launch_environment(bool flap_open, std::optional<std::string> scene);
std::unique_ptr<TarvelApp> app_for_scene(const std::optional<std::string>& scene);
void init_app(vesk_ui::launch::App& app);
std::expected<vesk_ui::launch::Cli, std::string> handle_cli(const vesk_ui::launch::LaunchArgs& args);

// "--stage-commit": stage everything in the repository at `path` and commit it with `message`.
std::expected<vesk_ui::launch::Cli, std::string> stage_and_commit(const std::string& path, const std::string& message);
// "--shots-narrow": one 680 x 860 frame of the scene as a PNG.
std::expected<vesk_ui::launch::Cli, std::string> write_narrow_shot(const vesk_ui::launch::LaunchArgs& args,
                                                                   const std::string& png_path);

vesk_ui::launch::LaunchDescriptor launch_descriptor();

}  // namespace tarvel
