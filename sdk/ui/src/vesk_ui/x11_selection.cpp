#include "vesk_ui/x11_selection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>

namespace vesk_ui::x11 {
namespace {

using Clock = std::chrono::steady_clock;
// How long the owner may take to answer, and then to send each further part of a large text.
constexpr auto answer_limit = std::chrono::seconds(2);

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// The next event on the connection that `wanted` accepts, until the deadline.
template <class Wanted>
bool next_event(Display* display, XEvent& event, Clock::time_point deadline, Wanted wanted) {
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (wanted(event)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

// Takes the property off the window (deleting it), appending its bytes; its type comes back.
Atom take_property(Display* display, Window window, Atom property, std::string& out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success)
        return None;
    if (data && format == 8) out.append(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
    return type;
}

}  // namespace

unsigned long selection_owner(bool primary) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return 0;
    const Atom selection = primary ? XA_PRIMARY : XInternAtom(display.get(), "CLIPBOARD", False);
    return XGetSelectionOwner(display.get(), selection);
}

SelectionRead read_selection(bool primary, unsigned long own_owner) {
    // A connection of our own: SDL's event pump on the window's connection never sees these events.
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return {SelectionRead::Kind::Failed, {}};
    Display* d = display.get();
    const Atom selection = primary ? XA_PRIMARY : XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    const Atom property = XInternAtom(d, "VESK_SELECTION", False);
    const Window owner = XGetSelectionOwner(d, selection);
    if (owner == None) return {SelectionRead::Kind::Empty, {}};
    if (owner == own_owner) return {SelectionRead::Kind::Ours, {}};
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    XConvertSelection(d, selection, utf8, property, window, CurrentTime);
    XFlush(d);

    XEvent event;
    const bool answered = next_event(d, event, Clock::now() + answer_limit, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window;
    });
    if (!answered) return {SelectionRead::Kind::Failed, {}};
    if (event.xselection.property == None) return {SelectionRead::Kind::Empty, {}};

    std::string text;
    const Atom type = take_property(d, window, property, text);
    if (type == incr) {
        // A large text comes in parts: each is put on the property, and taking it asks for the
        // next; an empty part ends it (ICCCM's INCR transfer).
        text.clear();
        for (;;) {
            const bool part = next_event(d, event, Clock::now() + answer_limit, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!part) return {SelectionRead::Kind::Failed, {}};
            const std::size_t before = text.size();
            if (take_property(d, window, property, text) == None) return {SelectionRead::Kind::Failed, {}};
            if (text.size() == before) break;
        }
    } else if (type == None) {
        return {SelectionRead::Kind::Failed, {}};
    }
    XDestroyWindow(d, window);
    if (text.empty()) return {SelectionRead::Kind::Empty, {}};
    return {SelectionRead::Kind::Text, std::move(text)};
}

}  // namespace vesk_ui::x11
