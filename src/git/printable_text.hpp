#pragma once
// Text that someone else chose (a server's error, a hook's output, a remote's reason) made safe to
// paint: it must not move the cursor, ring, flip the reading direction or run on without end.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvel {

struct PrintableOptions {
    std::size_t max_code_points = 400;  // longer text ends in "…"
    bool keep_newlines = false;         // else each line break becomes one space
};

// Control characters (C0, DEL, C1), bidirectional formatting characters and bytes that are not
// valid UTF-8 each become "?"; tabs become one space.
std::string printable_text(std::string_view raw, PrintableOptions options = {});

}  // namespace tarvel
