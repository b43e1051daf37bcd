#pragma once
// Clipboard access for widgets. The window loop serves the system clipboard and primary
// selection; tests and the headless harness use the in-memory one.
#include <optional>
#include <string>

namespace vesk_ui {

// What a read for a paste gave: the text, nothing to paste, no answer yet, or none in time.
struct ClipboardRead {
    enum class Kind { Text, Empty, Waiting, Failed } kind = Kind::Empty;
    std::string text;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::optional<std::string> get() = 0;
    virtual void set(std::string text) = 0;
    virtual std::optional<std::string> get_primary() = 0;
    virtual void set_primary(std::string text) = 0;

    // Starts reading the clipboard (or the primary selection) for a paste. What is at hand comes
    // back now; otherwise Waiting, and once the outcome is there the window hands its widgets an
    // event::ClipboardArrived, and take_arrived() gives it.
    virtual ClipboardRead request(bool primary) {
        auto text = primary ? get_primary() : get();
        return text ? ClipboardRead{ClipboardRead::Kind::Text, std::move(*text)} : ClipboardRead{};
    }
    // The outcome of the request that waited, once; Waiting while it still does, Empty when none did.
    virtual ClipboardRead take_arrived() { return {}; }
};

class MemoryClipboard final : public Clipboard {
public:
    std::optional<std::string> get() override { return clipboard; }
    void set(std::string text) override { clipboard = std::move(text); }
    std::optional<std::string> get_primary() override { return primary; }
    void set_primary(std::string text) override { primary = std::move(text); }

    std::optional<std::string> clipboard;
    std::optional<std::string> primary;
};

}  // namespace vesk_ui
