#pragma once
// Where an action came from and what to call it in history and logs.
#include <optional>
#include <string>
#include <string_view>

namespace app_state {
class StateDocument;
}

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
    // The window's state document, for a semantic action whose press dispatches into it; null
    // where the caller has none. Not owned.
    app_state::StateDocument* state_document = nullptr;

    ActionContext with_action_source(std::string id, std::string name) &&;
    // Fills every empty field from `other`.
    ActionContext enriched_by(const ActionContext& other) const;
    bool operator==(const ActionContext&) const = default;
};

// "SetDiffLayout" -> "Set diff layout", "git_remote" -> "Git remote", "HTTPServer" -> "HTTP server".
std::string humanize_identifier(std::string_view identifier);

}  // namespace vesk_actions
