#pragma once
// Clipboard access for widgets. The window loop serves the system clipboard and primary
// selection; tests and the headless harness use the in-memory one.
#include <optional>
#include <string>

namespace vesk_ui {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::optional<std::string> get() = 0;
    virtual void set(std::string text) = 0;
    virtual std::optional<std::string> get_primary() = 0;
    virtual void set_primary(std::string text) = 0;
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
