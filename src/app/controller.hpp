#pragma once
// The controller by role, for callers that use several of them: the repository-changing commands
// with their runner, the two-click confirmation, the selection, the view commands and the
// demonstration counterparts. What a press does lives in ui/pointer_routing.hpp.

#include "app/command_runner.hpp"
#include "app/commands.hpp"
#include "app/confirmation.hpp"
#include "app/demo_commands.hpp"
#include "app/selection.hpp"
#include "app/view_commands.hpp"
