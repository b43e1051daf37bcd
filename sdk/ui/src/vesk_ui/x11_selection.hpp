#pragma once
// The clipboard or primary selection read from X11 directly, large texts included: SDL's own read
// gives nothing for a text the owner sends in parts (over about 1 MiB).
#include <string>

namespace vesk_ui::x11 {

struct SelectionRead {
    // Ours: `own_owner` owns it, and only that window's event pump can answer.
    enum class Kind { Text, Empty, Failed, Ours } kind;
    std::string text;
};

// The clipboard (or the primary selection), unless `own_owner` (an X11 window id) owns it.
SelectionRead read_selection(bool primary, unsigned long own_owner);
// The window that owns the selection now; 0 for none or when X11 cannot be reached.
unsigned long selection_owner(bool primary);

}  // namespace vesk_ui::x11
