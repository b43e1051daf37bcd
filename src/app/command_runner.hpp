#pragma once
// What every repository-changing command goes through: the busy guard before it acts, and the
// status line after its Git operation. Every failure reaches the status line as an ErrorChain and
// is made into text in one place, failure_text.

#include "git/error_chain.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace tarvel {

struct AppState;

// What one controller operation did: success (also a silent refusal: nothing to do), or the
// failure it left in the status line (a failed Git operation, the busy refusal).
using ControlOutcome = std::expected<void, ErrorChain>;
// The same for a command whose caller needs to know whether it acted: false is the silent refusal.
using AppliedOutcome = std::expected<bool, ErrorChain>;

enum class FailureOrigin : std::uint8_t { Local, Remote };

// The one place a failure becomes text: a local operation shows its outermost context alone, a
// remote one its whole chain on one line. Both are cleaned, for paths and servers' words are
// chosen by others.
std::string failure_text(const ErrorChain& failure, FailureOrigin origin);
// The whole chain, cleaned: what the window offers for reading a failure in full.
std::string failure_detail_text(const ErrorChain& failure);

// The status line shows `failure`; the whole chain is kept beside its text.
void show_failure(AppState& app, ErrorChain failure, FailureOrigin origin);
// The status line shows no failure.
void clear_status(AppState& app);

// While a remote operation exists: puts the busy text into the status message and returns true.
bool refuse_while_remote_busy(AppState& app);

// The refusal of a command the busy guard stopped.
std::unexpected<ErrorChain> busy_refusal();

// Success clears the status message and reloads; failure shows the outermost context only, and
// reloads too when the failure says the screen is out of date.
ControlOutcome set_status_from_result(AppState& app, const std::expected<void, ErrorChain>& result);

// Runs `command` unless the busy guard refuses; the command reports its Git outcome through
// set_status_from_result.
template <class Command>
auto run_guarded(AppState& app, Command&& command) -> decltype(std::forward<Command>(command)()) {
    if (refuse_while_remote_busy(app)) return busy_refusal();
    return std::forward<Command>(command)();
}

}  // namespace tarvel
