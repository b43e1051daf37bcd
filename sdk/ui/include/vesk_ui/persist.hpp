#pragma once
// Opening the application's persisted state document.
#include <functional>
#include <string_view>

#include <app_state/state.hpp>

namespace vesk_ui::persist {

using Opener = std::function<app_state::State(std::string_view app_id)>;

// The application's durable document, or an in-memory one when its store cannot be opened.
app_state::State open(std::string_view app_id);

}  // namespace vesk_ui::persist
