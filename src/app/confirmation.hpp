#pragma once
// The two-click confirmation of the destructive presses: the first press arms it, a second press
// on the same file (or the same hunk, unchanged since) acts, and anything else cancels it.

#include <cstdint>

namespace tarvel {

struct AppState;

// "Discard file": discards the selected file when the armed confirmation is about it, else arms.
void press_discard_file(AppState& app);
// A hunk's Discard button: discards the hunk when the armed confirmation is about it, else arms.
void press_discard_hunk(AppState& app, std::uint64_t hunk);
// Arms "Discard file" for the selected file, as its first click does.
void arm_file_confirmation(AppState& app);
void cancel_confirmation(AppState& app);

}  // namespace tarvel
