// TarvelApp's widget operations that the application layer answers; each forwards to the
// function that holds the behaviour, so tests and the SDK reach the same code.
#include "app/resource_tree.hpp"
#include "app/tarvel_app.hpp"
#include "app/typed_operations.hpp"

namespace tarvel::app {

std::vector<std::string> TarvelApp::typed_action_ids() const { return typed_operation_ids(); }

OperationOutcome TarvelApp::execute_operation(std::uint8_t kind, std::string_view id, std::string_view json) {
    return tarvel::execute_operation(*this, kind, id, json);
}

DispatchOutcome TarvelApp::dispatch_operation_action(const CompletionToken& token, std::uint8_t kind,
                                                     std::string_view id, std::string_view json) {
    return tarvel::dispatch_operation_action(*this, token, kind, id, json);
}

std::vector<Resource> TarvelApp::resource_model(const app_state::StateDocument& document) const {
    if (no_repository) return {};
    return repository_resource(snapshot, document);
}

}  // namespace tarvel::app
