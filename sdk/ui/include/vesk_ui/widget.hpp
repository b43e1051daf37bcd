#pragma once
// The interface through which the window, the headless harness and automation drive a widget.
// Every operation has a default, so a widget supplies only what it does.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/access.hpp"
#include "vesk_ui/core_names.hpp"
#include "vesk_ui/event.hpp"
#include "vesk_ui/geom.hpp"
#include "vesk_ui/layout.hpp"
#include "vesk_ui/scene.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

#include <app_state/state_document.hpp>
#include <vesk_actions/context.hpp>
#include <vesk_actions/operation.hpp>
#include <vesk_actions/resource.hpp>

namespace vesk_ui::widget {

using access::semantic_action_bindings;

// A typed operation the widget accepts, derived from its typed action ids.
struct TypedOperationSpec {
    std::string action_id;
    bool operator==(const TypedOperationSpec&) const = default;
};

class Widget {
public:
    virtual ~Widget() = default;

    // Once per frame, before layout.
    virtual void frame_update(app_state::StateDocument& document);
    // By default one leaf that takes all the space it is given.
    virtual std::expected<layout::NodeId, layout::LayoutError> root_layout_node(layout::LayoutTree& tree);
    virtual void apply_layout(const layout::LayoutTree& tree, layout::NodeId node, Point parent_origin);
    // Paints the whole widget afresh, in logical pixels.
    virtual void draw(scene::Scene& scene, const Affine& transform, text::TextRenderer& renderer,
                      const theme::Theme& theme, FrameContext& frame);
    virtual void draw_forward(scene::Scene& scene, const Affine& transform, text::TextRenderer& renderer,
                              const theme::Theme& theme, FrameContext& frame) {
        draw(scene, transform, renderer, theme, frame);
    }
    // Sets ctx.handled when the widget consumed the event. Positions are physical pixels.
    virtual void handle_event(const event::Event& event, EventContext& ctx, vesk_actions::ActionContext& actions,
                              double scale);

    virtual std::vector<std::string> typed_action_ids() const { return {}; }
    virtual std::vector<TypedOperationSpec> typed_operation_specs() const;

    virtual std::string widget_name() const { return {}; }
    // The qualified C++ name of the dynamic type, e.g. "tarvel::app::TarvelApp".
    virtual std::string type_name() const;
    virtual Rect bounds() const { return {}; }
    virtual void collect_bounds(std::vector<Rect>& out) const { out.push_back(bounds()); }
    virtual std::size_t child_count() const { return 0; }

    virtual std::optional<access::AccessNode> accessibility() const { return std::nullopt; }
    virtual std::optional<Rect> accessibility_child_bounds(std::uint8_t kind, std::size_t index) const;
    virtual bool perform_action(std::string_view id, const access::SemanticAction& action,
                                vesk_actions::ActionContext& actions);
    // Derived from the accessibility tree.
    virtual std::vector<access::SemanticBinding> semantic_bindings() const;
    virtual bool has_semantic_bindings() const { return !semantic_bindings().empty(); }

    virtual std::vector<vesk_actions::resource::Resource> resource_model(
        const app_state::StateDocument& document) const;
    virtual std::optional<action_host::PendingRecord> take_pending_action() { return std::nullopt; }

    // Typed operations under the ids of typed_action_ids. The plain entry runs one to its end;
    // the lifecycle-aware one may start work reported later through poll_remote_action.
    virtual vesk_actions::operation::OperationOutcome execute_operation(std::uint8_t kind, std::string_view id,
                                                                        std::string_view json);
    // By default the same as execute_operation.
    virtual vesk_actions::operation::DispatchOutcome dispatch_operation_action(
        const vesk_actions::operation::CompletionToken& token, std::uint8_t kind, std::string_view id,
        std::string_view json);
    virtual std::optional<vesk_actions::operation::ProgressRecord> poll_remote_action(
        const vesk_actions::operation::CompletionToken& token);
    // What the SDK calls; they forward to the two entries above.
    virtual vesk_actions::operation::OperationOutcome execute_typed_operation(std::uint8_t kind, std::string_view id,
                                                                              std::string_view json) {
        return execute_operation(kind, id, json);
    }
    virtual vesk_actions::operation::DispatchOutcome dispatch_typed_operation(
        const vesk_actions::operation::CompletionToken& token, std::uint8_t kind, std::string_view id,
        std::string_view json) {
        return dispatch_operation_action(token, kind, id, json);
    }

    // True while the widget wants another frame without waiting for input (animations, work in
    // flight that it polls for in frame_update).
    virtual bool needs_frame() const { return false; }
};

}  // namespace vesk_ui::widget
