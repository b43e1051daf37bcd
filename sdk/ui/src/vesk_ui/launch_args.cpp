#include "vesk_ui/launch_args.hpp"

#include <algorithm>

namespace vesk_ui::launch {

std::expected<LaunchArgs, std::string> LaunchArgs::parse(std::span<const std::string> args,
                                                         std::span<const std::string> value_flags) {
    LaunchArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--then-open") {
            out.open_after_shot_ = "window";
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string> inline_value;
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = std::string(arg.substr(eq + 1));
        }
        bool app_flag = std::ranges::find(value_flags, name) != value_flags.end();
        if (!app_flag && name != "--scene" && name != "--theme") {
            return std::unexpected(arg.starts_with("-") ? "unknown option " + std::string(arg)
                                                        : "unexpected argument " + std::string(arg));
        }
        std::string value;
        if (inline_value) {
            value = std::move(*inline_value);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return std::unexpected("option " + std::string(name) + " needs a value");
        }
        if (name == "--theme") {
            if (value != "light" && value != "dark")
                return std::unexpected("unknown theme " + value + " (expected light or dark)");
            out.theme_ = std::move(value);
        } else if (name == "--scene") {
            out.scene_ = std::move(value);
        } else {
            out.values_[std::string(name)] = std::move(value);
        }
    }
    return out;
}

std::optional<std::string> LaunchArgs::value(std::string_view flag) const {
    if (auto it = values_.find(flag); it != values_.end()) return it->second;
    return std::nullopt;
}

}  // namespace vesk_ui::launch
