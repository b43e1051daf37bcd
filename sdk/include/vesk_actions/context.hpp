#pragma once
// Where an action came from and what to call it in history and logs.
#include <optional>
#include <string>
#include <string_view>

namespace vesk_actions {

struct ActionSource {
    std::string id;
    std::string name;
    bool operator==(const ActionSource&) const = default;
};

struct ActionContext {
    std::string label{};
    std::optional<ActionSource> source{};
    std::optional<std::string> request_id{};
    std::optional<std::string> resource_id{};

    ActionContext with_action_source(std::string id, std::string name) &&;
    // Fills every empty field from `other`.
    ActionContext enriched_by(const ActionContext& other) const;
    bool operator==(const ActionContext&) const = default;
};

// "SetDiffLayout" -> "Set diff layout", "git_remote" -> "Git remote", "HTTPServer" -> "HTTP server".
std::string humanize_identifier(std::string_view identifier);

}  // namespace vesk_actions
