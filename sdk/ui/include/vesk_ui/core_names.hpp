#pragma once
// The names the window layer gives two non-window modules, for the code written against them:
// vesk_ui::action_host is the action host of vesk_actions, vesk_ui::format::relative the age text
// of vesk_format. Code below the window (the Git layer, the application state) uses the modules'
// own names.
#include <vesk_actions/action_host.hpp>
#include <vesk_format/relative.hpp>

namespace vesk_ui {

namespace action_host = vesk_actions::action_host;

namespace format {
using vesk_format::relative;
}  // namespace format

}  // namespace vesk_ui
