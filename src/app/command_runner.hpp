#pragma once
// What every repository-changing command goes through: the busy guard before it acts, and the
// status message and reload after its Git operation.

#include "git/error_chain.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace tarvel {

struct AppState;

// What one controller operation did: success (also a silent refusal: nothing to do), or the
// text it left in the status line (a failed Git operation, the busy refusal).
using ControlOutcome = std::expected<void, std::string>;
// The same for a command whose caller needs to know whether it acted: false is the silent refusal.
using AppliedOutcome = std::expected<bool, std::string>;

enum class FailureOrigin : std::uint8_t { Local, Remote };

// The one place a failure becomes the status line's text: a local operation shows its outermost
// context alone, a remote one its whole chain on one line, cleaned as text chosen by others
// (servers, transports) must be before it is shown.
std::string failure_text(const ErrorChain& failure, FailureOrigin origin);

// While a remote operation exists: puts the busy text into the status message and returns true.
bool refuse_while_remote_busy(AppState& app);

// The refusal of a command the busy guard stopped: the text it put into the status message.
std::unexpected<std::string> busy_refusal(const AppState& app);

// Success clears the status message and reloads; failure shows the outermost context only, and
// reloads too when the failure says the screen is out of date.
ControlOutcome set_status_from_result(AppState& app, const std::expected<void, ErrorChain>& result);

// Runs `command` unless the busy guard refuses; the command reports its Git outcome through
// set_status_from_result.
template <class Command>
auto run_guarded(AppState& app, Command&& command) -> decltype(std::forward<Command>(command)()) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    return std::forward<Command>(command)();
}

}  // namespace tarvel
