#pragma once
// Whether the user or the system has asked the window to end (its close button, SIGTERM) while
// the application is busy inside one event: for work long enough to be worth stopping.

namespace vesk_ui {

// Takes what the window system has queued and looks for the quit among it, leaving it queued for
// the loop. On the window's thread only; false while no window runs.
bool quit_queued();

}  // namespace vesk_ui
