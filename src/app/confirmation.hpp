#pragma once
// The two-click confirmation of the destructive presses: the first press arms it, a second press
// on the same file (or the same hunk, unchanged since) acts, and anything else cancels it.

#include <cstdint>

namespace tarvel {

namespace app {
struct TarvelApp;
}
using app::TarvelApp;

// "Discard file": discards the selected file when the armed confirmation is about it, else arms.
void press_discard_file(TarvelApp& app);
// A hunk's Discard button: discards the hunk when the armed confirmation is about it, else arms.
void press_discard_hunk(TarvelApp& app, std::uint64_t hunk);
// Arms "Discard file" for the selected file, as its first click does.
void arm_file_confirmation(TarvelApp& app);
void cancel_confirmation(TarvelApp& app);

}  // namespace tarvel
