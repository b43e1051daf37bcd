#pragma once
// The system clipboard and primary selection through SDL (served from the event pump on X11), and
// read from X11 directly where another program owns them.
#include "vesk_ui/clipboard.hpp"

namespace vesk_ui::sdl {

class SdlClipboard final : public Clipboard {
public:
    std::optional<std::string> get() override;
    void set(std::string text) override;
    std::optional<std::string> get_primary() override;
    void set_primary(std::string text) override;

private:
    std::optional<std::string> read(bool primary);
    // The X11 windows that owned each selection right after this window set it.
    unsigned long clipboard_owner_ = 0, primary_owner_ = 0;
};

}  // namespace vesk_ui::sdl
