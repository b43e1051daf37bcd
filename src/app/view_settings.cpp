/*
 * Keeps the four view settings in a "settings" map under the state document's root. Reads fill any
 * absent or mistyped key with the ViewSettings default, saves put every key, and each action
 * changes one key. sync_view_settings runs every frame: it seeds the map once and then copies the
 * document back into memory, so edits the action host makes reach AppState on the next frame.
 */
#include "app/view_settings.hpp"

#include <spdlog/spdlog.h>

#include <atomic>

namespace tarvel {
namespace {

using app_state::DocError;
using app_state::ObjectRef;
using app_state::ObjId;
using app_state::ObjKind;
using app_state::Scalar;
using app_state::Value;

constexpr std::string_view kSettings = "settings";

const char* layout_text(DiffLayout layout) { return layout == DiffLayout::Split ? "split" : "unified"; }

// A map that cannot be put in place fails the same way every frame: say so once.
void warn_once_map_failed(const DocError& error) {
    // The function-local atomic is shared by every call. exchange returns the previous value, so
    // only the first failure is logged.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) spdlog::warn("put settings map: {}", error.message);
}

// Yields an id only when the read succeeded, the key exists and its value is an object of kind
// Map. A read error, a missing key, a scalar or any other object kind all give nullopt.
std::optional<ObjId> existing_map(const std::expected<std::optional<Value>, DocError>& got) {
    if (!got || !*got) return std::nullopt;
    const auto* object = std::get_if<ObjectRef>(&**got);
    if (!object || object->kind != ObjKind::Map) return std::nullopt;
    return object->id;
}

// A failed put is logged and skipped, so the remaining keys are still written.
void put_logged(StateDocument& document, const ObjId& map, std::string_view key, Scalar value) {
    if (auto put = document.put(map, key, std::move(value)); !put)
        spdlog::warn("save view setting {}: {}", key, put.error().message);
}

}  // namespace

// Only the exact text "split" counts. "Split", an empty string or any other text means unified.
bool is_split_layout(std::string_view text) { return text == "split"; }

std::expected<ObjId, DocError> settings_map(StateDocument& document) {
    auto got = document.get(ObjId::root(), kSettings);
    if (!got) return std::unexpected(got.error());
    // When the key is missing or holds something other than a map, a new map is put there,
    // replacing that value. A read error has already returned above, so a map that merely could
    // not be read is never replaced.
    if (auto map = existing_map(got)) return *map;
    return document.put_object(ObjId::root(), kSettings, ObjKind::Map);
}

std::optional<Scalar> state_doc_get_scalar(const StateDocument& document, const ObjId& map, std::string_view key) {
    auto got = document.get(map, key);
    if (!got || !*got) return std::nullopt;
    if (const auto* scalar = std::get_if<Scalar>(&**got)) return *scalar;
    return std::nullopt;
}

std::optional<std::string> state_doc_get_string(const StateDocument& document, const ObjId& map, std::string_view key) {
    auto scalar = state_doc_get_scalar(document, map, key);
    if (auto* text = scalar ? std::get_if<std::string>(&*scalar) : nullptr) return std::move(*text);
    return std::nullopt;
}

std::optional<bool> state_doc_get_bool(const StateDocument& document, const ObjId& map, std::string_view key) {
    auto scalar = state_doc_get_scalar(document, map, key);
    if (const auto* flag = scalar ? std::get_if<bool>(&*scalar) : nullptr) return *flag;
    return std::nullopt;
}

ViewSettings read_view_settings(const StateDocument& document, const ObjId& map) {
    const ViewSettings defaults;
    ViewSettings out;
    const auto layout = state_doc_get_string(document, map, "diff_layout");
    // A missing diff_layout, a non-string value, or any text other than "split" all give Unified.
    out.diff_layout = layout && is_split_layout(*layout) ? DiffLayout::Split : DiffLayout::Unified;
    // Each flag falls back to its own default on its own, so one bad key does not reset the
    // others.
    out.show_whitespace = state_doc_get_bool(document, map, "show_whitespace").value_or(defaults.show_whitespace);
    out.syntax_highlight = state_doc_get_bool(document, map, "syntax_highlight").value_or(defaults.syntax_highlight);
    out.wrap_lines = state_doc_get_bool(document, map, "wrap_lines").value_or(defaults.wrap_lines);
    return out;
}

ViewSettings load_view_settings(const StateDocument& document) {
    // A read error and a missing map are treated alike here: both give the defaults, and nothing
    // is created.
    auto map = existing_map(document.get(ObjId::root(), kSettings));
    return map ? read_view_settings(document, *map) : ViewSettings{};
}

void save_view_settings(const ViewSettings& settings, StateDocument& document) {
    auto map = settings_map(document);
    if (!map) {
        warn_once_map_failed(map.error());
        return;
    }
    put_logged(document, *map, "diff_layout", std::string(layout_text(settings.diff_layout)));
    put_logged(document, *map, "show_whitespace", settings.show_whitespace);
    put_logged(document, *map, "syntax_highlight", settings.syntax_highlight);
    put_logged(document, *map, "wrap_lines", settings.wrap_lines);
}

std::expected<void, DocError> apply_action_to_settings(const TarvelAction& action, StateDocument& document) {
    auto map = settings_map(document);
    if (!map) return std::unexpected(map.error());
    return std::visit(
        [&](const auto& a) -> std::expected<void, DocError> {
            using T = std::decay_t<decltype(a)>;
            // Any alternative not named in an earlier branch falls through to the last one and
            // writes wrap_lines from its on field.
            if constexpr (std::is_same_v<T, TarvelAction::SetDiffLayout>)
                return document.put(*map, "diff_layout", std::string(is_split_layout(a.layout) ? "split" : "unified"));
            else if constexpr (std::is_same_v<T, TarvelAction::SetShowWhitespace>)
                return document.put(*map, "show_whitespace", a.on);
            else if constexpr (std::is_same_v<T, TarvelAction::SetSyntaxHighlight>)
                return document.put(*map, "syntax_highlight", a.on);
            else return document.put(*map, "wrap_lines", a.on);
        },
        action.value);
}

void sync_view_settings(ViewSettings& view_settings, bool& settings_written, bool keep_state_settings,
                        StateDocument& document) {
    // An unreadable root is left as it is: this frame shows the defaults (or, before the first
    // write with keep_state_settings, the settings the window was built with) and writes nothing.
    auto root = document.get(ObjId::root(), kSettings);
    if (!root) {
        if (settings_written || !keep_state_settings) view_settings = ViewSettings{};
        return;
    }
    auto map = settings_map(document);
    if (!map) {
        warn_once_map_failed(map.error());  // carry on with the settings in memory
        return;
    }
    // After the first write the document wins. Memory is overwritten every frame, so a change made
    // to view_settings without an action lasts only until the next frame.
    if (settings_written) {
        view_settings = read_view_settings(document, *map);
        return;
    }
    // On the first write, keep_state_settings lets the in-memory values seed the map. Otherwise
    // the stored values are read and written back, which fills in any missing keys.
    // settings_written becomes true even if single puts failed, because put_logged only logs them.
    if (!keep_state_settings) view_settings = read_view_settings(document, *map);
    save_view_settings(view_settings, document);
    settings_written = true;
}

std::string ViewSettingsAction::debug_text() const { return fmt_action_debug(action_); }

std::expected<void, DocError> ViewSettingsAction::apply(StateDocument& document) {
    return apply_action_to_settings(action_, document);
}

}  // namespace tarvel
