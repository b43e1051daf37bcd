#pragma once
#include <cstdint>

namespace vesk_ui::widgets {

enum class FlapTarget : uint8_t { Auto, Open, Closed };
enum class LayoutClass : uint8_t { Unknown, Narrow, Wide };

// A sliding side panel's state. The owner eases `position` (0 closed, 1 open) itself.
struct FlapState {
    double position = 1.0;
    FlapTarget explicit_target = FlapTarget::Auto;
    LayoutClass remembered = LayoutClass::Unknown;
    bool open_by_default = true;

    // Visible fraction of the panel, 0..1.
    double reveal() const;
    // How far the panel has slid in, 0..1.
    double slide() const;
};

}  // namespace vesk_ui::widgets
