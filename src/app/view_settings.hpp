#pragma once
// The four view settings, kept in AppState for the painters and persisted in the "settings"
// map of the state document, which is the source of truth after the first frame.
#include "app/typed_args.hpp"

#include <app_state/state_document.hpp>
#include <vesk_actions/typed_action.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

enum class DiffLayout : std::uint8_t { Unified = 0, Split = 1 };

struct ViewSettings {
    DiffLayout diff_layout = DiffLayout::Unified;
    bool show_whitespace = false;
    bool syntax_highlight = true;
    bool wrap_lines = false;
    bool operator==(const ViewSettings&) const = default;
};

using app_state::StateDocument;

// The id of the "settings" map, put in place when the root holds none (or something else).
// A read error of the root is returned as it is: the stored map must not be replaced then.
std::expected<app_state::ObjId, app_state::DocError> settings_map(StateDocument& document);
ViewSettings read_view_settings(const StateDocument& document, const app_state::ObjId& map);
// Reads without creating anything; defaults when there is no readable map.
ViewSettings load_view_settings(const StateDocument& document);
void save_view_settings(const ViewSettings& settings, StateDocument& document);
std::expected<void, app_state::DocError> apply_action_to_settings(const TarvelAction& action, StateDocument& document);
// The per-frame step: the first update reads (unless keep_state_settings) and writes all four
// keys; later updates only read.
void sync_view_settings(ViewSettings& view_settings, bool& settings_written, bool keep_state_settings,
                        StateDocument& document);

std::optional<app_state::Scalar> state_doc_get_scalar(const StateDocument& document, const app_state::ObjId& map,
                                                      std::string_view key);
std::optional<std::string> state_doc_get_string(const StateDocument& document, const app_state::ObjId& map,
                                                std::string_view key);
std::optional<bool> state_doc_get_bool(const StateDocument& document, const app_state::ObjId& map,
                                       std::string_view key);
bool is_split_layout(std::string_view text);

// The object the SDK applies for a decoded TarvelAction.
class ViewSettingsAction final : public vesk_actions::TypedAction {
public:
    explicit ViewSettingsAction(TarvelAction action) : action_(std::move(action)) {}
    std::string debug_text() const override;
    std::expected<void, app_state::DocError> apply(StateDocument& document) override;
    bool ephemeral() const override { return false; }
    bool undoable() const override { return true; }
    const TarvelAction& action() const { return action_; }

private:
    TarvelAction action_;
};

}  // namespace tarvel
