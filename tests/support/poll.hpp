#pragma once
// Waiting in tests for something another thread or process does.

#include <chrono>
#include <functional>

namespace tarvel::testing {

// Generous, since CI machines are loaded; a wait that holds returns as soon as it does.
inline constexpr std::chrono::seconds long_wait{60};

// Asks `done` every `every` until it holds or `limit` has passed; returns its last answer.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = long_wait,
                std::chrono::milliseconds every = std::chrono::milliseconds(20));

}  // namespace tarvel::testing
