#pragma once
// The editing model behind TextInput: UTF-8 text, a selection of byte offsets that always sit
// on grapheme boundaries, and the edits and caret moves a single text field offers.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_ui::text_edit {

// Replaces every invalid UTF-8 sequence with U+FFFD, so boundaries can always be computed.
std::string sanitize_utf8(std::string_view text);

struct Boundaries {
    std::vector<std::size_t> cursor;  // grapheme stops, 0 and size() included
    std::vector<std::size_t> word_start;  // offsets where a word begins
    std::vector<std::size_t> word_end;  // offsets where a word ends
    std::vector<std::size_t> line_break;  // offsets before which a line may wrap
};
Boundaries boundaries(std::string_view text);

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
    const Boundaries& stops() const { return bounds_; }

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
    Boundaries bounds_{{0}, {}, {}, {}};
};

}  // namespace vesk_ui::text_edit
