#pragma once
// The commands the window runs with the text of one of its inputs: Enter in the input, or its
// button. A commit or branch that was made empties the input it came from.

#include "app/command_runner.hpp"
#include "ui/tarvel_app.hpp"

namespace tarvel {

AppliedOutcome commit_from_input(TarvelApp& app);
AppliedOutcome create_branch_from_input(TarvelApp& app);
ControlOutcome open_repository_from_input(TarvelApp& app);

}  // namespace tarvel
