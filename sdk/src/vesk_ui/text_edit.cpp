/*
 * The buffer behind a text field. Its text is always sanitised UTF-8, and Pango's per-character
 * attributes become sorted byte-offset lists of cursor stops, word starts, word ends and line
 * breaks. snap keeps the anchor and caret on cursor stops, motions find neighbouring offsets by
 * binary search, and every edit goes through replace, which sanitises again, rebuilds the
 * boundaries and collapses the selection after the new text. Every lookup assumes the boundary
 * lists describe the current text, so they must be rebuilt after each change to it.
 */
#include "vesk_ui/text_edit.hpp"

#include "vesk_ui/utf8.hpp"

#include <pango/pango.h>

#include <algorithm>

namespace vesk_ui::text_edit {

std::string sanitize_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A NUL byte counts as broken: the field never holds one.
        const std::size_t n = text[i] == '\0' ? 0 : utf8::decode(text, i).length;
        if (n != 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        // E2 82 followed by 'A' gives a single U+FFFD and then 'A'.
        out += utf8::replacement;
        // Skip the rest of a broken sequence so one bad character gives one replacement.
        for (++i; i < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[i]));) ++i;
    }
    return out;
}

Boundaries boundaries(std::string_view text) {
    Boundaries b;
    // Character count; Pango fills chars + 1 attributes, the last one for the position after the
    // text.
    glong chars = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(chars) + 1);
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, pango_language_get_default(), attrs.data(),
                        static_cast<int>(attrs.size()));
    std::size_t offset = 0;
    for (glong i = 0; i <= chars; ++i) {
        const PangoLogAttr& a = attrs[static_cast<std::size_t>(i)];
        // Offset 0 and the end of the text are always cursor stops, so snap always has a stop to
        // land on.
        if (a.is_cursor_position || i == 0 || i == chars) b.cursor.push_back(offset);
        if (a.is_word_start) b.word_start.push_back(offset);
        if (a.is_word_end) b.word_end.push_back(offset);
        if (a.is_line_break && i > 0) b.line_break.push_back(offset);
        // Advances one UTF-8 character, so offset is the byte offset of attribute i + 1.
        if (i < chars) offset = static_cast<std::size_t>(g_utf8_next_char(text.data() + offset) - text.data());
    }
    return b;
}

void EditBuffer::set_text(std::string_view text) {
    text_ = sanitize_utf8(text);
    bounds_ = boundaries(text_);
    // New text leaves an empty selection with the caret at the end.
    sel_ = {text_.size(), text_.size()};
}

std::size_t EditBuffer::snap(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    // The last cursor stop at or before offset: with stops {0, 1, 3}, offset 2 snaps to 1.
    auto it = std::upper_bound(bounds_.cursor.begin(), bounds_.cursor.end(), offset);
    return it == bounds_.cursor.begin() ? 0 : *(it - 1);
}

void EditBuffer::select(std::size_t anchor, std::size_t caret) { sel_ = {snap(anchor), snap(caret)}; }

void EditBuffer::select_word_at(std::size_t offset) {
    offset = snap(offset);
    // The word around offset: last start at or before it, first end after it.
    auto s = std::upper_bound(bounds_.word_start.begin(), bounds_.word_start.end(), offset);
    auto e = std::lower_bound(bounds_.word_end.begin(), bounds_.word_end.end(),
                              offset == text_.size() ? offset : offset + 1);
    if (s == bounds_.word_start.begin() || e == bounds_.word_end.end() || *(s - 1) >= *e) {
        sel_ = {offset, offset};
        return;
    }
    std::size_t start = *(s - 1), end = *e;
    // A word that ended before offset means offset sits in the gap between words.
    if (end < offset || start > offset) {
        sel_ = {offset, offset};
        return;
    }
    sel_ = {start, end};
}

std::size_t EditBuffer::target(Motion motion) const {
    const std::size_t c = sel_.caret;
    const auto& cur = bounds_.cursor;
    switch (motion) {
    case Motion::PrevChar: {
        // lower_bound gives the first stop not before the caret, so the stop before it lies
        // strictly before the caret.
        auto it = std::lower_bound(cur.begin(), cur.end(), c);
        return it == cur.begin() ? 0 : *(it - 1);
    }
    case Motion::NextChar: {
        auto it = std::upper_bound(cur.begin(), cur.end(), c);
        return it == cur.end() ? text_.size() : *it;
    }
    case Motion::PrevWord: {
        // The word start strictly before the caret, so from the start of a word this jumps to the
        // previous word.
        auto it = std::lower_bound(bounds_.word_start.begin(), bounds_.word_start.end(), c);
        return it == bounds_.word_start.begin() ? 0 : *(it - 1);
    }
    case Motion::NextWord: {
        // The word end strictly after the caret, or the end of the text if there is none.
        auto it = std::upper_bound(bounds_.word_end.begin(), bounds_.word_end.end(), c);
        return it == bounds_.word_end.end() ? text_.size() : *it;
    }
    case Motion::Start: return 0;
    case Motion::End: return text_.size();
    }
    return c;
}

void EditBuffer::move_to(std::size_t offset, bool extend) {
    offset = snap(offset);
    // Extending keeps the anchor and moves only the caret.
    sel_ = {extend ? sel_.anchor : offset, offset};
}

void EditBuffer::move(Motion motion, bool extend) {
    // Without shift, a selection collapses to the edge in the direction of the move.
    if (!extend && !sel_.empty() && (motion == Motion::PrevChar || motion == Motion::NextChar)) {
        std::size_t edge = motion == Motion::PrevChar ? sel_.start() : sel_.end();
        sel_ = {edge, edge};
        return;
    }
    move_to(target(motion), extend);
}

void EditBuffer::replace(std::size_t from, std::size_t to, std::string_view with) {
    std::string clean = sanitize_utf8(with);
    // from and to are byte offsets with from <= to; std::string::replace throws if from is past
    // the end.
    text_.replace(from, to - from, clean);
    bounds_ = boundaries(text_);
    // The caret goes after the new text, snapped in case that offset is no longer a cursor stop.
    std::size_t caret = snap(from + clean.size());
    sel_ = {caret, caret};
}

void EditBuffer::insert(std::string_view text) { replace(sel_.start(), sel_.end(), text); }

void EditBuffer::erase_backward(bool by_word) {
    // A selection is erased whole, whatever by_word says.
    if (!sel_.empty()) return replace(sel_.start(), sel_.end(), {});
    std::size_t from = target(by_word ? Motion::PrevWord : Motion::PrevChar);
    // At the start of the text the target equals the caret, so nothing is erased.
    if (from < sel_.caret) replace(from, sel_.caret, {});
}

void EditBuffer::erase_forward(bool by_word) {
    if (!sel_.empty()) return replace(sel_.start(), sel_.end(), {});
    std::size_t to = target(by_word ? Motion::NextWord : Motion::NextChar);
    if (to > sel_.caret) replace(sel_.caret, to, {});
}

}  // namespace vesk_ui::text_edit
