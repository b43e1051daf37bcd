#pragma once
// The ready-made widgets and painters.
#include "vesk_ui/widgets/avatar.hpp"
#include "vesk_ui/widgets/button.hpp"
#include "vesk_ui/widgets/flap.hpp"
#include "vesk_ui/widgets/text_input.hpp"
