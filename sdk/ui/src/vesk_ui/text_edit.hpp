#pragma once
// The editing model behind TextInput: UTF-8 text, a selection of byte offsets that always sit
// on grapheme boundaries, and the edits and caret moves a single text field offers. Boundaries
// are found in the text around the offset asked about, so an edit or a caret move costs what
// it touches, not the length of the whole text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <optional>

namespace vesk_ui::text_edit {

// Replaces every invalid UTF-8 sequence with U+FFFD, so boundaries can always be computed.
std::string sanitize_utf8(std::string_view text);

enum class Boundary { Cursor, WordStart, WordEnd };

// The last boundary of the kind at or before `offset` (before it when `inclusive` is false), and
// the first at or after it (after it when not inclusive); 0 and size() count as cursor stops.
// Both look only at the text between the offset and the boundary, plus a little context.
std::optional<std::size_t> boundary_before(std::string_view text, std::size_t offset, Boundary kind, bool inclusive);
std::optional<std::size_t> boundary_after(std::string_view text, std::size_t offset, Boundary kind, bool inclusive);

struct Selection {
    std::size_t anchor = 0, caret = 0;
    std::size_t start() const { return anchor < caret ? anchor : caret; }
    std::size_t end() const { return anchor < caret ? caret : anchor; }
    bool empty() const { return anchor == caret; }
    bool operator==(const Selection&) const = default;
};

enum class Motion { PrevChar, NextChar, PrevWord, NextWord, Start, End };

class EditBuffer {
public:
    const std::string& text() const { return text_; }
    const Selection& selection() const { return sel_; }
    // Changes with every change of the text.
    std::uint64_t revision() const { return revision_; }

    // Replaces the text; the caret goes to the end with nothing selected.
    void set_text(std::string_view text);
    // Sets the selection, snapping both ends to grapheme stops.
    void select(std::size_t anchor, std::size_t caret);
    void select_all() { select(0, text_.size()); }
    void select_word_at(std::size_t offset);
    // Types `text` over the selection.
    void insert(std::string_view text);
    // Removes the selection, or the grapheme (word with `by_word`) before or after the caret.
    void erase_backward(bool by_word);
    void erase_forward(bool by_word);
    void move(Motion motion, bool extend);
    void move_to(std::size_t offset, bool extend);
    std::string selected_text() const { return text_.substr(sel_.start(), sel_.end() - sel_.start()); }

    std::size_t snap(std::size_t offset) const;  // nearest grapheme stop at or before offset
    std::size_t target(Motion motion) const;

private:
    void replace(std::size_t from, std::size_t to, std::string_view with);

    std::string text_;
    Selection sel_;
    std::uint64_t revision_ = 0;
};

}  // namespace vesk_ui::text_edit
