/*
 * Reads and writes the clipboard and primary selection, going to X11 directly when SDL's video
 * driver is x11 and to SDL otherwise. get and get_primary read on the caller's thread. request
 * instead starts the X11 read on a detached thread that shares a Pending record with this object.
 * That thread stores the outcome and pushes the arrived_event type, and take_arrived then collects
 * it. set and set_primary note the X11 window that owns the selection afterwards, and later X11
 * reads of that selection are given that window.
 */
#include "vesk_ui/sdl_clipboard.hpp"

#include <SDL.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "vesk_ui/x11_selection.hpp"

namespace vesk_ui::sdl {
namespace {

// Copies the SDL-allocated string and frees it. Null and empty text both become nullopt, so an
// empty clipboard reads as nothing.
std::optional<std::string> take(char* text) {
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    SDL_free(text);
    if (out.empty()) return std::nullopt;
    return out;
}

bool on_x11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

std::optional<std::string> sdl_read(bool primary) {
    return take(primary ? SDL_GetPrimarySelectionText() : SDL_GetClipboardText());
}

// Nothing read becomes a default ClipboardRead, the same value take_arrived gives for an Empty X11
// result.
ClipboardRead as_read(std::optional<std::string> text) {
    return text ? ClipboardRead{ClipboardRead::Kind::Text, std::move(*text)} : ClipboardRead{};
}

}  // namespace

struct SdlClipboard::Pending {
    std::mutex mutex;
    bool done = false;
    bool clipboard_alive = true;  // the event may be pushed
    bool primary = false;
    x11::SelectionRead result{x11::SelectionRead::Kind::Failed, {}};
};

SdlClipboard::SdlClipboard(std::uint32_t arrived_event) : arrived_event_(arrived_event) {}

// Under the mutex, stops a reader thread that is still running from pushing its event. The
// thread's own shared_ptr keeps Pending alive after this object is gone.
SdlClipboard::~SdlClipboard() {
    if (!pending_) return;
    std::lock_guard lock(pending_->mutex);
    pending_->clipboard_alive = false;
}

// What another program owns is read from X11 whole; SDL serves what this window put there
// itself (its event pump answers for it, so this thread must not wait for that answer).
std::optional<std::string> SdlClipboard::read(bool primary) {
    if (on_x11()) {
        // Ours and Failed fall through to SDL; only Empty ends the read with nothing.
        auto got = x11::read_selection(primary, primary ? primary_owner_ : clipboard_owner_);
        if (got.kind == x11::SelectionRead::Kind::Text) return std::move(got.text);
        if (got.kind == x11::SelectionRead::Kind::Empty) return std::nullopt;
    }
    return sdl_read(primary);
}

ClipboardRead SdlClipboard::request(bool primary) {
    if (!on_x11()) return as_read(sdl_read(primary));
    // Only one read is in flight at a time; a request made while waiting starts nothing.
    if (waiting()) return {ClipboardRead::Kind::Waiting, {}};
    auto pending = std::make_shared<Pending>();
    pending->primary = primary;
    pending_ = pending;
    const unsigned long own = primary ? primary_owner_ : clipboard_owner_;
    const std::uint32_t event_type = arrived_event_;
    // Detached: a window closed meanwhile does not wait out the owner's time limit.
    std::thread([pending, primary, own, event_type] {
        x11::SelectionRead got = x11::read_selection(primary, own);
        std::lock_guard lock(pending->mutex);
        pending->result = std::move(got);
        pending->done = true;
        // An event type of -1, which SDL_RegisterEvents returns on failure, means nothing is
        // pushed; the result can still be collected by calling take_arrived.
        if (pending->clipboard_alive && event_type != static_cast<std::uint32_t>(-1)) {
            SDL_Event e{};
            e.type = event_type;
            SDL_PushEvent(&e);
        }
    }).detach();
    return {ClipboardRead::Kind::Waiting, {}};
}

ClipboardRead SdlClipboard::take_arrived() {
    if (!pending_) return {};
    x11::SelectionRead got{x11::SelectionRead::Kind::Failed, {}};
    bool primary = false;
    {
        std::lock_guard lock(pending_->mutex);
        // An unfinished read keeps pending_, so a later call can still collect it.
        if (!pending_->done) return {ClipboardRead::Kind::Waiting, {}};
        got = std::move(pending_->result);
        primary = pending_->primary;
    }
    // Dropping pending_ makes waiting() false again and lets request start a new read.
    pending_.reset();
    switch (got.kind) {
    case x11::SelectionRead::Kind::Text: return {ClipboardRead::Kind::Text, std::move(got.text)};
    case x11::SelectionRead::Kind::Empty: return {};
    // Ours is read back through SDL on this thread, as read does.
    case x11::SelectionRead::Kind::Ours: return as_read(sdl_read(primary));
    case x11::SelectionRead::Kind::Failed: break;
    }
    return {ClipboardRead::Kind::Failed, {}};
}

bool SdlClipboard::waiting() const {
    if (!pending_) return false;
    std::lock_guard lock(pending_->mutex);
    return !pending_->done;
}

std::optional<std::string> SdlClipboard::get() { return read(false); }
void SdlClipboard::set(std::string text) {
    SDL_SetClipboardText(text.c_str());
    // Asked right after SDL takes the selection, so the owner recorded is the one this set
    // produced.
    if (on_x11()) clipboard_owner_ = x11::selection_owner(false);
}
std::optional<std::string> SdlClipboard::get_primary() { return read(true); }
void SdlClipboard::set_primary(std::string text) {
    SDL_SetPrimarySelectionText(text.c_str());
    if (on_x11()) primary_owner_ = x11::selection_owner(true);
}

}  // namespace vesk_ui::sdl
