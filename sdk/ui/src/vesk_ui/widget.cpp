/*
 * Default behaviour for the Widget base class: most hooks do nothing, return nothing or report the
 * request as not handled, for subclasses to override. Three defaults are built from other
 * virtuals: operation specs from typed_action_ids, semantic bindings from accessibility, and
 * dispatch from execute_operation.
 */
#include "vesk_ui/widget.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vesk_ui::widget {

void Widget::frame_update(app_state::StateDocument&) {}

// A widget that does not build its own layout gets one leaf filling its parent at 100% in both
// dimensions.
std::expected<layout::NodeId, layout::LayoutError> Widget::root_layout_node(layout::LayoutTree& tree) {
    return tree.new_leaf(layout::Style{layout::Dimension::percent(100), layout::Dimension::percent(100)});
}

void Widget::apply_layout(const layout::LayoutTree&, layout::NodeId, Point) {}

void Widget::draw(scene::Scene&, const Affine&, text::TextRenderer&, const theme::Theme&, FrameContext&) {}

void Widget::handle_event(const event::Event&, EventContext&, vesk_actions::ActionContext&, double) {}

std::vector<TypedOperationSpec> Widget::typed_operation_specs() const {
    std::vector<TypedOperationSpec> specs;
    // Each action id becomes a spec holding only that id.
    for (auto& id : typed_action_ids()) specs.push_back({std::move(id)});
    return specs;
}

std::string Widget::type_name() const {
    // typeid on *this yields the dynamic type, so the name is that of the most derived widget.
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence std::free as the deleter; when status is
    // nonzero or the result is null, the mangled name is returned instead.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

std::optional<Rect> Widget::accessibility_child_bounds(std::uint8_t, std::size_t) const { return std::nullopt; }

bool Widget::perform_action(std::string_view, const access::SemanticAction&, vesk_actions::ActionContext&) {
    return false;
}

std::vector<access::SemanticBinding> Widget::semantic_bindings() const {
    auto tree = accessibility();
    // A widget with no accessibility node has no bindings.
    return tree ? access::semantic_action_bindings(*tree) : std::vector<access::SemanticBinding>{};
}

std::vector<vesk_actions::resource::Resource> Widget::resource_model(const app_state::StateDocument&) const {
    return {};
}

vesk_actions::operation::OperationOutcome Widget::execute_operation(std::uint8_t, std::string_view, std::string_view) {
    return vesk_actions::operation::OperationOutcome::not_handled();
}

vesk_actions::operation::DispatchOutcome Widget::dispatch_operation_action(
    const vesk_actions::operation::CompletionToken&, std::uint8_t kind, std::string_view id, std::string_view json) {
    // The default dispatch runs the operation at once and wraps its outcome, ignoring the
    // completion token.
    return vesk_actions::operation::DispatchOutcome::from(execute_operation(kind, id, json));
}

std::optional<vesk_actions::operation::ProgressRecord> Widget::poll_remote_action(
    const vesk_actions::operation::CompletionToken&) {
    return std::nullopt;
}

}  // namespace vesk_ui::widget
