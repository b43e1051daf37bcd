#pragma once
// The system clipboard and primary selection through SDL (served from the event pump on X11).
#include "vesk_ui/clipboard.hpp"

namespace vesk_ui::sdl {

class SdlClipboard final : public Clipboard {
public:
    std::optional<std::string> get() override;
    void set(std::string text) override;
    std::optional<std::string> get_primary() override;
    void set_primary(std::string text) override;
};

}  // namespace vesk_ui::sdl
