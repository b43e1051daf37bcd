#pragma once
// The system clipboard and primary selection through SDL (served from the event pump on X11), and
// read from X11 directly where another program owns them. Such a read runs on a thread of its
// own: an owner that is slow or never answers must not hold up the frames.
#include <cstdint>
#include <memory>

#include "vesk_ui/clipboard.hpp"

namespace vesk_ui::sdl {

class SdlClipboard final : public Clipboard {
public:
    // `arrived_event`: the SDL event type pushed when a read that waited has its outcome.
    explicit SdlClipboard(std::uint32_t arrived_event);
    ~SdlClipboard() override;
    SdlClipboard(const SdlClipboard&) = delete;
    SdlClipboard& operator=(const SdlClipboard&) = delete;

    std::optional<std::string> get() override;
    void set(std::string text) override;
    std::optional<std::string> get_primary() override;
    void set_primary(std::string text) override;
    ClipboardRead request(bool primary) override;
    ClipboardRead take_arrived() override;
    // A read is on its way: input typed meanwhile waits for it, so it lands after the paste.
    bool waiting() const;

private:
    std::optional<std::string> read(bool primary);
    struct Pending;  // shared with the reading thread, which may outlive this clipboard
    std::shared_ptr<Pending> pending_;
    std::uint32_t arrived_event_;
    // The X11 windows that owned each selection right after this window set it.
    unsigned long clipboard_owner_ = 0, primary_owner_ = 0;
};

}  // namespace vesk_ui::sdl
