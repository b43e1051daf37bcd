#pragma once
// The command line as the launcher understands it: the application's value-taking flags, plus
// the launcher's own --scene NAME, --theme light|dark and --then-open.
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_ui::launch {

class LaunchArgs {
public:
    // Accepts "--flag VALUE" and "--flag=VALUE" for every flag in value_flags and the
    // launcher's own options; anything else is refused with a message naming it.
    static std::expected<LaunchArgs, std::string> parse(std::span<const std::string> args,
                                                        std::span<const std::string> value_flags);

    // The value given to a value-taking flag (the last one when it is repeated).
    std::optional<std::string> value(std::string_view flag) const;
    std::optional<std::string> scene() const { return scene_; }
    // Set by --then-open: after a headless mode the window opens as well.
    std::optional<std::string> open_after_shot() const { return open_after_shot_; }
    std::optional<std::string> theme() const { return theme_; }

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::optional<std::string> scene_, open_after_shot_, theme_;
};

}  // namespace vesk_ui::launch
