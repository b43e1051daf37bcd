#include "ui/input_commands.hpp"

#include "app/commands.hpp"

namespace tarvel {

namespace {

AppliedOutcome emptied_when_applied(vesk_ui::widgets::TextInput& input, AppliedOutcome outcome) {
    if (outcome && *outcome) input.set_text({});
    return outcome;
}

}  // namespace

AppliedOutcome commit_from_input(TarvelApp& app) {
    return emptied_when_applied(app.commit_input, commit(app, app.commit_input.text()));
}

AppliedOutcome create_branch_from_input(TarvelApp& app) {
    return emptied_when_applied(app.branch_input, create_branch(app, app.branch_input.text()));
}

ControlOutcome open_repository_from_input(TarvelApp& app) { return open_repository(app, app.path_input.text()); }

}  // namespace tarvel
