#pragma once
// Process entry for a windowed application: command-line modes first, then one window driven
// by a frame loop until it is closed.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesk_ui/geom.hpp"
#include "vesk_ui/launch_args.hpp"
#include "vesk_ui/persist.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"

#include <vesk_actions/registry.hpp>

namespace vesk_ui::launch {

enum class Cli : std::uint8_t { Handled, NotHandled };

// What the init callback may configure before the window opens.
class App {
public:
    void set_window_title(std::string title) { title_ = std::move(title); }
    const std::string& window_title() const { return title_; }
    vesk_actions::ActionRegistry& action_registry_mut() { return registry_; }
    const vesk_actions::ActionRegistry& action_registry() const { return registry_; }

private:
    std::string title_;
    vesk_actions::ActionRegistry registry_;
};

struct LaunchDescriptor {
    std::string app_id;
    std::vector<std::string> lists_a, lists_b, lists_c;  // reserved; unused by this launcher
    std::vector<std::string> value_flags;  // flags that take a value, e.g. "--stage-commit"
    std::vector<std::string> scenes;  // names accepted by --scene
    std::optional<std::string> optional_a, optional_b;  // reserved
    std::function<std::unique_ptr<widget::Widget>()> default_app;
    // Used instead of default_app when the command line names a scene.
    std::function<std::unique_ptr<widget::Widget>(const LaunchArgs&)> scene_app;
    std::function<void(App&)> init;
    // Runs before any window; a failure text is printed and the process exits with status 1.
    std::function<std::expected<Cli, std::string>(const LaunchArgs&)> cli;
    std::function<Size()> default_window_size;  // logical pixels; 1280 x 800 when unset
    std::function<int()> extra;  // reserved
    persist::Opener persistence = persist::open;
    std::array<std::uint8_t, 4> flags{};  // reserved
};

inline constexpr Size default_window_logical_size{1280, 800};

// Parses argv, runs the command-line callback and, unless it handled the run, opens the window.
// Returns the process exit status.
[[nodiscard]] int run_or_exit(LaunchDescriptor descriptor, int argc, char** argv);
// Same, with the arguments of the running process.
[[nodiscard]] int run_or_exit(LaunchDescriptor descriptor);

// The theme for headless shots: --theme dark gives the dark theme, anything else the light one.
theme::Theme shot_theme(const LaunchArgs& args);

}  // namespace vesk_ui::launch
