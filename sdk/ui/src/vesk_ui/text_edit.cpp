#include "vesk_ui/text_edit.hpp"

#include "vesk_format/utf8.hpp"

#include <pango/pango.h>

#include <algorithm>
#include <vector>

namespace vesk_ui::text_edit {

std::string sanitize_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A NUL byte counts as broken: the field never holds one.
        const std::size_t n = text[i] == '\0' ? 0 : vesk_format::utf8::decode(text, i).length;
        if (n != 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        out += vesk_format::utf8::replacement;
        // Skip the rest of a broken sequence so one bad character gives one replacement.
        for (++i; i < text.size() && vesk_format::utf8::is_continuation(static_cast<unsigned char>(text[i]));) ++i;
    }
    return out;
}

namespace {

// Pango finds a boundary from the characters around it; positions this close to the edge of a
// piece of the text may be reported wrongly (the piece's edges look like the text's), so they
// only count where the piece's edge is the text's own.
constexpr std::size_t edge_context = 32;
constexpr std::size_t first_span = 256;

std::size_t lead_at_or_before(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && vesk_format::utf8::is_continuation(static_cast<unsigned char>(text[at]))) --at;
    return at;
}

std::size_t lead_at_or_after(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    while (at < text.size() && vesk_format::utf8::is_continuation(static_cast<unsigned char>(text[at]))) ++at;
    return at;
}

bool is_boundary(std::string_view text, std::size_t at, const PangoLogAttr& a, Boundary kind) {
    switch (kind) {
    case Boundary::Cursor: return a.is_cursor_position || at == 0 || at == text.size();
    case Boundary::WordStart: return a.is_word_start;
    case Boundary::WordEnd: return a.is_word_end;
    }
    return false;
}

// Calls visit(offset, attributes) for every character position of text[lo, hi], hi included.
template <class Visit>
void scan(std::string_view text, std::size_t lo, std::size_t hi, Visit&& visit) {
    const std::string_view piece = text.substr(lo, hi - lo);
    const glong chars = g_utf8_strlen(piece.data(), static_cast<gssize>(piece.size()));
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(chars) + 1);
    pango_get_log_attrs(piece.data(), static_cast<int>(piece.size()), -1, pango_language_get_default(), attrs.data(),
                        static_cast<int>(attrs.size()));
    std::size_t offset = 0;
    for (glong i = 0; i <= chars; ++i) {
        visit(lo + offset, attrs[static_cast<std::size_t>(i)]);
        if (i < chars) offset = static_cast<std::size_t>(g_utf8_next_char(piece.data() + offset) - piece.data());
    }
}

}  // namespace

std::optional<std::size_t> boundary_before(std::string_view text, std::size_t offset, Boundary kind, bool inclusive) {
    offset = std::min(offset, text.size());
    const std::size_t hi = lead_at_or_after(text, offset + edge_context);
    // Widen the piece until it holds a boundary: the cost follows the distance, not the text.
    for (std::size_t span = first_span;; span *= 2) {
        const std::size_t lo = lead_at_or_before(text, offset > span ? offset - span : 0);
        const std::size_t trusted = lo == 0 ? 0 : lo + edge_context;
        std::optional<std::size_t> found;
        scan(text, lo, hi, [&](std::size_t at, const PangoLogAttr& a) {
            if (at < trusted || at > offset || (!inclusive && at == offset)) return;
            if (is_boundary(text, at, a, kind)) found = at;
        });
        if (found || lo == 0) return found;
    }
}

std::optional<std::size_t> boundary_after(std::string_view text, std::size_t offset, Boundary kind, bool inclusive) {
    offset = std::min(offset, text.size());
    const std::size_t lo = lead_at_or_before(text, offset > edge_context ? offset - edge_context : 0);
    for (std::size_t span = first_span;; span *= 2) {
        const std::size_t hi = lead_at_or_after(text, offset + span);
        const std::size_t trusted = hi == text.size() ? hi : hi - edge_context;
        std::optional<std::size_t> found;
        scan(text, lo, hi, [&](std::size_t at, const PangoLogAttr& a) {
            if (found || at > trusted || at < offset || (!inclusive && at == offset)) return;
            if (is_boundary(text, at, a, kind)) found = at;
        });
        if (found || hi == text.size()) return found;
    }
}

void EditBuffer::set_text(std::string_view text) {
    text_ = sanitize_utf8(text);
    ++revision_;
    sel_ = {text_.size(), text_.size()};
}

std::size_t EditBuffer::snap(std::size_t offset) const {
    return boundary_before(text_, offset, Boundary::Cursor, true).value_or(0);
}

void EditBuffer::select(std::size_t anchor, std::size_t caret) { sel_ = {snap(anchor), snap(caret)}; }

void EditBuffer::select_word_at(std::size_t offset) {
    offset = snap(offset);
    // The word around offset: last start at or before it, first end after it.
    const auto start = boundary_before(text_, offset, Boundary::WordStart, true);
    const auto end =
        boundary_after(text_, offset == text_.size() ? offset : offset + 1, Boundary::WordEnd, true);
    // A word that ended before offset means offset sits in the gap between words.
    if (!start || !end || *start >= *end || *end < offset || *start > offset) {
        sel_ = {offset, offset};
        return;
    }
    sel_ = {*start, *end};
}

std::size_t EditBuffer::target(Motion motion) const {
    const std::size_t c = sel_.caret;
    switch (motion) {
    case Motion::PrevChar: return boundary_before(text_, c, Boundary::Cursor, false).value_or(0);
    case Motion::NextChar: return boundary_after(text_, c, Boundary::Cursor, false).value_or(text_.size());
    case Motion::PrevWord: return boundary_before(text_, c, Boundary::WordStart, false).value_or(0);
    case Motion::NextWord: return boundary_after(text_, c, Boundary::WordEnd, false).value_or(text_.size());
    case Motion::Start: return 0;
    case Motion::End: return text_.size();
    }
    return c;
}

void EditBuffer::move_to(std::size_t offset, bool extend) {
    offset = snap(offset);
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
    text_.replace(from, to - from, clean);
    ++revision_;
    std::size_t caret = snap(from + clean.size());
    sel_ = {caret, caret};
}

void EditBuffer::insert(std::string_view text) { replace(sel_.start(), sel_.end(), text); }

void EditBuffer::erase_backward(bool by_word) {
    if (!sel_.empty()) return replace(sel_.start(), sel_.end(), {});
    std::size_t from = target(by_word ? Motion::PrevWord : Motion::PrevChar);
    if (from < sel_.caret) replace(from, sel_.caret, {});
}

void EditBuffer::erase_forward(bool by_word) {
    if (!sel_.empty()) return replace(sel_.start(), sel_.end(), {});
    std::size_t to = target(by_word ? Motion::NextWord : Motion::NextChar);
    if (to > sel_.caret) replace(sel_.caret, to, {});
}

}  // namespace vesk_ui::text_edit
