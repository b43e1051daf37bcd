/*
 * The TextInput widget keeps its text and selection in an EditBuffer and turns keys, pointer
 * presses and drags, IME compositions and clipboard replies into edits and caret moves on that
 * buffer. Each draw lays out a window of the text around the caret (layout_view), with any
 * composition spliced in at the caret, and caches the resulting caret stops (absolute byte offset
 * plus caret rectangle) in stops_. Hit testing, Home/End on wrapped lines, Up/Down and the drawn
 * caret, selection and underline all read stops_, so they reflect the layout of the last draw.
 * Pastes can complete later through a ClipboardArrived event, and changed selections are published
 * to the primary selection.
 */
#include "vesk_ui/widgets/text_input.hpp"

#include <algorithm>
#include <cmath>

#include "vesk_ui/text_edit.hpp"

namespace vesk_ui::widgets {
namespace {

using text_edit::Motion;

// Lowers only the bytes A to Z, so a Ctrl shortcut matches whether the key reported "A" or "a";
// every other byte, including each byte of a multibyte UTF-8 sequence, passes unchanged.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// Every TextInput starts with its own empty buffer, which the members below use without checking
// for null.
TextInput::TextInput() : buffer_(std::make_unique<text_edit::EditBuffer>()) {}
TextInput::~TextInput() = default;
TextInput::TextInput(TextInput&&) noexcept = default;
TextInput& TextInput::operator=(TextInput&&) noexcept = default;

TextInput TextInput::local() { return TextInput{}; }

// Each builder takes an rvalue this and moves the whole widget out, so calls chain on a temporary,
// as in TextInput::local().with_id(...).with_placeholder(...).
TextInput TextInput::with_id(std::string id) && {
    id_ = std::move(id);
    return std::move(*this);
}

TextInput TextInput::with_kind(std::uint8_t kind) && {
    kind_ = kind;
    return std::move(*this);
}

TextInput TextInput::with_placeholder(std::string placeholder) && {
    placeholder_ = std::move(placeholder);
    return std::move(*this);
}

TextInput text_input_with_label(TextInput input, std::string label) {
    input.set_label(std::move(label));
    return input;
}

const std::string& TextInput::text() const { return buffer_->text(); }

// The text goes to the buffer uncleaned here (the SetValue action cleans it first); the
// composition and the remembered column both describe the old text, so they are dropped.
void TextInput::set_text(std::string text) {
    buffer_->set_text(text);
    preedit_.clear();
    goal_x_.reset();
}

TextInput::Selection TextInput::selection() const {
    auto s = buffer_->selection();
    return {s.anchor, s.caret};
}

// The buffer snaps both ends to grapheme stops, so the selection read back may differ from the one
// passed in.
void TextInput::set_selection(Selection s) { buffer_->select(s.anchor, s.caret); }

// An empty rect marks the field as not shown: keys and IME events are then ignored and a drag in
// progress ends.
void TextInput::apply_layout_external(const Rect& rect) {
    rect_ = rect.empty() ? Rect{} : rect;
    if (rect_.empty()) dragging_ = false;
}

// Losing focus ends a drag and drops the composition; gaining it only sets the flag.
void TextInput::set_focused(bool focused) {
    focused_ = focused;
    if (!focused) {
        dragging_ = false;
        preedit_.clear();
    }
}

// Typed or pasted text as this kind of field keeps it: line breaks only where the field wraps,
// no other control characters.
std::string TextInput::cleaned(std::string_view typed) const {
    // For example "a\r\nb\x01" becomes "a b" in a one-line field and "a\nb" in a wrapped one.
    std::string out;
    out.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        char c = typed[i];
        // A CR followed by LF is skipped so the pair yields one break, and a lone CR is treated as
        // LF.
        if (c == '\r') {
            if (i + 1 < typed.size() && typed[i + 1] == '\n') continue;
            c = '\n';
        }
        if (c == '\n') {
            out += multi_line() ? '\n' : ' ';
        } else if (c == '\t' || static_cast<unsigned char>(c) >= 0x20) {
            if (c != 0x7F) out += c;
        }
    }
    return out;
}

// Inserts the text as given: key text, pastes and accessibility values are cleaned by their
// callers, while Enter inserts "\n" and cut inserts nothing to erase the selection. Committed text
// ends the composition and the column kept for Up/Down.
void TextInput::insert(std::string_view typed) {
    buffer_->insert(typed);
    preedit_.clear();
    goal_x_.reset();
}

// Sends nothing for an empty selection or for the same text sent last, so a drag that ends on an
// unchanged selection does not write it again.
void TextInput::publish_primary(Clipboard& clipboard) {
    if (buffer_->selection().empty()) return;
    std::string selected = buffer_->selected_text();
    if (selected == last_primary_) return;
    clipboard.set_primary(selected);
    last_primary_ = std::move(selected);
}

// Returns true only when the key was consumed, which lets handle_event mark the event handled; key
// releases are never consumed.
bool TextInput::handle_key(const event::Key& key, Clipboard& clipboard) {
    if (!key.pressed) return false;
    const bool shift = key.mods.shift;
    const bool ctrl = key.mods.ctrl;
    // Every horizontal motion forgets the column kept for Up/Down, and a Shift motion extends the
    // selection and publishes it.
    auto moved = [&](Motion m) {
        buffer_->move(m, shift);
        goal_x_.reset();
        if (shift) publish_primary(clipboard);
        return true;
    };
    if (std::holds_alternative<event::NamedKey>(key.key)) {
        switch (std::get<event::NamedKey>(key.key)) {
        case event::NamedKey::ArrowLeft: return moved(ctrl ? Motion::PrevWord : Motion::PrevChar);
        case event::NamedKey::ArrowRight: return moved(ctrl ? Motion::NextWord : Motion::NextChar);
        case event::NamedKey::Home:
        case event::NamedKey::End: {
            bool home = key.is(event::NamedKey::Home);
            // In a one-line field, with Ctrl, or before any layout, Home and End go to the start
            // and end of the whole text.
            if (!multi_line() || ctrl || stops_.empty()) return moved(home ? Motion::Start : Motion::End);
            // The start or end of the caret's visual line.
            auto caret =
                std::ranges::find_if(stops_, [&](const Stop& s) { return s.offset == buffer_->selection().caret; });
            // A caret offset that has no stop in the laid-out view falls back to the whole text's
            // start or end.
            if (caret == stops_.end()) return moved(home ? Motion::Start : Motion::End);
            double y = caret->caret.y0;
            std::size_t target = caret->offset;
            // Stops whose y0 lies within half a unit of the caret's are on its visual line; Home
            // keeps the smallest offset among them and End the largest.
            for (const Stop& s : stops_)
                if (std::abs(s.caret.y0 - y) < 0.5)
                    target = home ? std::min(target, s.offset) : std::max(target, s.offset);
            // A wrapped line's last stop is also the next line's first; stay on this line.
            buffer_->move_to(target, shift);
            goal_x_.reset();
            if (shift) publish_primary(clipboard);
            return true;
        }
        case event::NamedKey::ArrowUp:
        case event::NamedKey::ArrowDown: {
            // A one-line field leaves Up and Down unconsumed for its owner.
            if (!multi_line()) return false;
            int dir = key.is(event::NamedKey::ArrowUp) ? -1 : 1;
            // vertical_target keeps its goal column set, so a run of Up presses holds the first
            // press's x even across shorter lines.
            auto target = vertical_target(dir);
            // Taken when no stop lies on the neighbouring line but the view ends before the text
            // does in that direction; the caret lands on the view's edge offset rather than on the
            // text's start or end.
            if (!target && (dir < 0 ? view_from_ > 0 : view_to_ < text().size()) && !stops_.empty()) {
                // The line beyond the view's edge: the next draw lays out the view around it.
                buffer_->move_to(dir < 0 ? view_from_ : view_to_, shift);
            } else if (!target) {
                // At the true first or last line, Up goes to the start of the text and Down to its
                // end.
                buffer_->move(dir < 0 ? Motion::Start : Motion::End, shift);
                goal_x_.reset();
            } else {
                buffer_->move_to(*target, shift);
            }
            if (shift) publish_primary(clipboard);
            return true;
        }
        case event::NamedKey::Enter:
            // Whoever owns the field decides what a plain Enter does; what reaches a wrapped
            // field is a line break.
            if (!multi_line()) return false;
            insert("\n");
            return true;
        // Backspace and Delete are consumed even when there is nothing to erase; Ctrl erases a
        // word.
        case event::NamedKey::Backspace:
            buffer_->erase_backward(ctrl);
            goal_x_.reset();
            return true;
        case event::NamedKey::Delete:
            buffer_->erase_forward(ctrl);
            goal_x_.reset();
            return true;
        default: return false;
        }
    }
    const std::string& ch = std::get<std::string>(key.key);
    // Ctrl together with Alt skips the shortcuts below and is treated as typed text.
    if (ctrl && !key.mods.alt) {
        std::string c = lower_ascii(ch);
        if (c == "a") {
            buffer_->select_all();
            publish_primary(clipboard);
            return true;
        }
        // Copy and cut are consumed even with nothing selected; cut erases by typing empty text
        // over the selection.
        if (c == "c" || c == "x") {
            if (!buffer_->selection().empty()) {
                clipboard.set(buffer_->selected_text());
                if (c == "x") insert({});
            }
            return true;
        }
        if (c == "v") {
            // A Ctrl+V paste asks with false and goes to the caret; the middle button asks with
            // true and pastes at the pointer.
            paste(clipboard.request(false), std::nullopt);
            return true;
        }
        // Any other Ctrl key types text only when the key produced some.
        if (key.text.empty()) return false;
    }
    if (key.text.empty()) return false;
    insert(cleaned(key.text));
    return true;
}

// Positions are divided by scale into the logical units that stops_ and rect_ use. A release ends
// a drag, publishes the selection the drag made, and is never consumed.
bool TextInput::handle_pointer(const event::PointerButton& press, Clipboard& clipboard, double scale) {
    const Point p{press.pos.x / scale, press.pos.y / scale};
    if (!press.pressed) {
        bool was_dragging = dragging_;
        dragging_ = false;
        if (was_dragging) publish_primary(clipboard);
        return false;
    }
    // A press outside the field ends any drag and is left for other widgets; focus is not changed
    // here.
    if (rect_.empty() || !rect_.contains(p)) {
        dragging_ = false;
        return false;
    }
    const std::size_t at = offset_at(p);
    goal_x_.reset();
    switch (press.button) {
    case event::Button::Primary:
        focused_ = true;
        // Three or more clicks select everything, two select the word at the pointer, and one
        // moves the caret (Shift extends) and starts a drag that handle_move continues.
        if (press.clicks >= 3) {
            buffer_->select_all();
            dragging_ = false;
        } else if (press.clicks == 2) {
            buffer_->select_word_at(at);
            dragging_ = false;
        } else {
            buffer_->move_to(at, press.mods.shift);
            dragging_ = true;
        }
        publish_primary(clipboard);
        return true;
    case event::Button::Middle:
        focused_ = true;
        paste(clipboard.request(true), at);
        return true;
    default: return false;
    }
}

// A read that waits is pasted when it arrives, where the caret then is (or where the middle
// button was pressed); one that gets no answer is told to the owner of the field.
void TextInput::paste(ClipboardRead read, std::optional<std::size_t> at) {
    // Text is cleaned and typed over the selection, after moving the caret to `at` when one is
    // given; Waiting remembers `at` until the reply arrives; Failed raises the flag that
    // take_paste_failure reports; Empty does nothing.
    switch (read.kind) {
    case ClipboardRead::Kind::Text:
        if (at) buffer_->move_to(*at, false);
        insert(cleaned(read.text));
        break;
    case ClipboardRead::Kind::Waiting:
        paste_waiting_ = true;
        paste_at_ = at;
        break;
    case ClipboardRead::Kind::Failed: paste_failed_ = true; break;
    case ClipboardRead::Kind::Empty: break;
    }
}

// Reads and clears the flag in one step, so each failure is reported once.
bool TextInput::take_paste_failure() { return std::exchange(paste_failed_, false); }

// The drag extends from the anchor set by the press, following the pointer's offset.
void TextInput::handle_move(const event::PointerMove& move, double scale) {
    if (!dragging_ || !focused_) return;
    buffer_->move_to(offset_at({move.pos.x / scale, move.pos.y / scale}), true);
}

void TextInput::handle_event(const event::Event& ev, EventContext& ctx, vesk_actions::ActionContext&, double scale) {
    // A scale of zero or below is treated as 1 before any position is divided by it.
    if (scale <= 0) scale = 1;
    if (const auto* key = std::get_if<event::Key>(&ev)) {
        if (focused_ && !rect_.empty() && handle_key(*key, ctx.clipboard)) ctx.set_handled();
    } else if (const auto* pre = std::get_if<event::ImePreedit>(&ev)) {
        if (focused_ && !rect_.empty()) {
            // The composition is sanitized so boundaries can be found in it, and its cursor is
            // clamped to its byte length; an empty preedit ends the composition.
            preedit_ = text_edit::sanitize_utf8(pre->text);
            preedit_cursor_ = std::min(pre->cursor, preedit_.size());
            ctx.set_handled();
        }
    } else if (const auto* button = std::get_if<event::PointerButton>(&ev)) {
        if (handle_pointer(*button, ctx.clipboard, scale)) ctx.set_handled();
    } else if (const auto* move = std::get_if<event::PointerMove>(&ev)) {
        handle_move(*move, scale);
    } else if (const auto* focus = std::get_if<event::WindowFocus>(&ev)) {
        if (!focus->focused) dragging_ = false;
    } else if (std::holds_alternative<event::ClipboardArrived>(ev) && paste_waiting_) {
        // A reply that is still Waiting leaves the paste pending for a later arrival.
        ClipboardRead read = ctx.clipboard.take_arrived();
        if (read.kind == ClipboardRead::Kind::Waiting) return;
        paste_waiting_ = false;
        // A paste into a field the user has left since is dropped, not typed behind their back.
        if (!focused_ || rect_.empty()) return;
        // The text may have shrunk while the read waited, so the remembered paste offset is
        // clamped to its size.
        if (paste_at_) paste_at_ = std::min(*paste_at_, text().size());
        paste(std::move(read), paste_at_);
        ctx.set_handled();
    }
}

// Offsets in the drawn text run past the buffer while a composition is shown at the caret.
std::size_t TextInput::offset_at(Point logical) const {
    // With no layout, any point maps to the end of the text.
    if (stops_.empty()) return text().size();
    const Point local{logical.x - text_origin_.x, logical.y - text_origin_.y};
    // The visual line under the point, else the nearest one.
    double best_line = stops_.front().caret.y0, best_dist = INFINITY;
    for (const Stop& s : stops_) {
        // The distance is zero for a point within a stop's caret rows, else the gap to the nearer
        // edge; the 1e-9 makes a point exactly on y1 favour the row that starts there.
        double d =
            local.y < s.caret.y0 ? s.caret.y0 - local.y : (local.y >= s.caret.y1 ? local.y - s.caret.y1 + 1e-9 : 0);
        if (d < best_dist) {
            best_dist = d;
            best_line = s.caret.y0;
        }
    }
    std::size_t best = stops_.front().offset;
    double best_dx = INFINITY;
    // Among the stops on the chosen line, the one whose x is nearest the point wins.
    for (const Stop& s : stops_) {
        if (std::abs(s.caret.y0 - best_line) >= 0.5) continue;
        double dx = std::abs(s.caret.x0 - local.x);
        if (dx < best_dx) {
            best_dx = dx;
            best = s.offset;
        }
    }
    const std::size_t caret = buffer_->selection().caret;
    // Stops after the caret lie preedit_.size() bytes further on in the drawn text: with the caret
    // at 5 and a 2-byte composition, a drawn 8 maps to 6, and a drawn 6, inside the composition,
    // maps to the caret at 5.
    if (!preedit_.empty() && best > caret) best = best >= caret + preedit_.size() ? best - preedit_.size() : caret;
    return std::min(best, text().size());
}

// Looks one caret height above or below the caret's vertical centre and returns the stop on that
// row nearest the goal x; nullopt when the caret has no stop or no row lies there.
std::optional<std::size_t> TextInput::vertical_target(int direction) const {
    const std::size_t caret = buffer_->selection().caret;
    auto here = std::ranges::find_if(stops_, [&](const Stop& s) { return s.offset == caret; });
    if (here == stops_.end()) return std::nullopt;
    const double x = goal_x_.value_or(here->caret.x0);
    // Heights under 1 are raised to 1, so the probe always leaves the caret's own row.
    const double h = std::max(here->caret.height(), 1.0);
    const double y = (here->caret.y0 + here->caret.y1) / 2 + direction * h;
    std::optional<std::size_t> best;
    double best_dx = INFINITY;
    for (const Stop& s : stops_) {
        if (y < s.caret.y0 || y >= s.caret.y1) continue;
        double dx = std::abs(s.caret.x0 - x);
        if (dx < best_dx) {
            best_dx = dx;
            best = s.offset;
        }
    }
    // The goal x is stored even when no target is found; handle_key resets it where it must.
    const_cast<TextInput*>(this)->goal_x_ = x;
    // Stops inside a composition run past the text, so the result is clamped to its size.
    if (best && *best > text().size()) best = text().size();
    return best;
}

// Whole chunks from two before the caret's to two after it: more than any field shows on either
// side of the caret, and the same view while the caret stays within its chunk.
std::pair<std::size_t, std::size_t> TextInput::view_range() const {
    // With a caret at 5000, at is 4, so the view spans 2048 up to 7168 (or the text's end); a
    // caret at 100 gives 0 up to 3072.
    constexpr std::size_t chunk = 1024;
    const std::string& t = text();
    const std::size_t caret = buffer_->selection().caret;
    const std::size_t at = caret / chunk;
    std::size_t from = at > 2 ? (at - 2) * chunk : 0;
    std::size_t to = std::min(t.size(), (at + 3) * chunk);
    if (from > 0) {
        // A wrapped field starts its view on a line of its own where one begins nearby, so the
        // lines it shows break where they would in the whole text.
        if (multi_line())
            if (const std::size_t nl = t.rfind('\n', from); nl != std::string::npos && from - nl <= chunk) from = nl + 1;
        // The start is snapped so the view never begins inside a grapheme.
        from = buffer_->snap(from);
    }
    // The end is snapped too but never placed before the caret, so the caret always has a stop in
    // the view.
    if (to < t.size()) to = std::max(buffer_->snap(to), caret);
    return {from, to};
}

void TextInput::layout_view(text::TextRenderer& renderer, double wrap) {
    const std::size_t caret = buffer_->selection().caret;
    const auto [from, to] = view_range();
    // Layout is reused unless the text, range, composition, text size or wrap width changed; the
    // caret matters only while composing, since the composition sits at the caret, and stop
    // offsets are absolute, so a plain caret move within the same range keeps them valid.
    if (buffer_->revision() == view_revision_ && from == view_from_ && to == view_to_ && preedit_ == view_preedit_ &&
        (preedit_.empty() || caret == view_caret_) && view_size_ == text_size && view_wrap_ == wrap &&
        !stops_.empty())
        return;
    view_text_.assign(text(), from, to - from);
    // The composition goes in at the caret's place in the view, so every stop after it is shifted
    // by its length.
    if (!preedit_.empty()) view_text_.insert(caret - from, preedit_);
    const text::TextStyle style = text::TextStyle::sized(text_size);
    stops_.clear();
    for (const text::CaretStop& stop : renderer.caret_stops(view_text_, style, wrap))
        stops_.push_back({from + stop.offset, stop.caret});
    // An empty view gives no stops, so one stop at the view's start is added; after layout stops_
    // is never empty, which draw and the key handlers rely on.
    if (stops_.empty()) stops_.push_back({from, renderer.caret_rect(view_text_, style, 0, wrap)});
    view_from_ = from;
    view_to_ = to;
    view_revision_ = buffer_->revision();
    view_preedit_ = preedit_;
    view_caret_ = caret;
    view_size_ = text_size;
    view_wrap_ = wrap;
}

void TextInput::draw(scene::Scene& scene, const Affine& transform, text::TextRenderer& renderer,
                     const theme::Theme& theme, FrameContext& frame) {
    // A hidden field drops its stops, so hit testing and vertical moves fall back to their
    // no-layout cases.
    if (rect_.empty()) {
        stops_.clear();
        return;
    }
    const auto& colors = theme.colors;
    const text::TextStyle style = text::TextStyle::sized(text_size);
    // The max keeps the inner rect's width and height from going negative when the field is
    // smaller than its padding.
    const Rect inner{rect_.x0 + padding_x, rect_.y0 + padding_y, std::max(rect_.x0 + padding_x, rect_.x1 - padding_x),
                     std::max(rect_.y0 + padding_y, rect_.y1 - padding_y)};

    scene.fill(transform, colors.background, scene::Path::rounded_rect(rect_, 6));
    scene.stroke(scene::Stroke{focused_ ? 1.5 : 1.0}, transform, focused_ ? colors.accent : colors.rule,
                 scene::Path::rounded_rect(rect_.inset(0.5), 6));

    const std::size_t caret_offset = buffer_->selection().caret;
    // A wrapped field lays out to the inner width less 2, never under 1; a one-line field passes
    // -1.
    const double wrap = multi_line() ? std::max(inner.width() - 2, 1.0) : -1;
    const std::size_t old_from = view_from_;
    const bool had_view = !stops_.empty();
    layout_view(renderer, wrap);
    const std::string& shown = view_text_;

    // While composing, the caret is drawn at the composition's own cursor, counted in bytes from
    // the buffer caret.
    const std::size_t shown_caret = caret_offset + (preedit_.empty() ? 0 : preedit_cursor_);
    Rect caret = stops_.front().caret;
    for (const Stop& s : stops_)
        if (s.offset == shown_caret) caret = s.caret;
    // A zero-height caret rect takes the measured height of "Ag".
    if (caret.height() <= 0) caret.y1 = caret.y0 + renderer.measure_styled("Ag", style).height;
    const double line_h = caret.height();
    // A view that moved along the text keeps the caret where it was on screen.
    if (had_view && view_from_ != old_from) {
        // When the view range moved, the scroll is set so the caret sits where it was last frame:
        // a caret now at y 400 that was 120 below the top scrolls to 280.
        if (multi_line()) scroll_y_ = caret.y0 - caret_on_screen_;
        else scroll_x_ = caret.x0 - caret_on_screen_;
    }

    // Keep the caret in view: sideways for one line, downwards for a wrapped field.
    if (multi_line()) {
        scroll_x_ = 0;
        // The scroll moves just enough to bring the caret's bottom, then its top, into the inner
        // rect, and is clamped to the laid-out height.
        if (caret.y1 - scroll_y_ > inner.height()) scroll_y_ = caret.y1 - inner.height();
        if (caret.y0 < scroll_y_) scroll_y_ = caret.y0;
        double content_h = stops_.back().caret.y1;
        scroll_y_ = std::clamp(scroll_y_, 0.0, std::max(content_h - inner.height(), 0.0));
        text_origin_ = {inner.x0, inner.y0 - scroll_y_};
    } else {
        scroll_y_ = 0;
        double room = inner.width() - 2;
        if (caret.x0 - scroll_x_ > room) scroll_x_ = caret.x0 - room;
        if (caret.x0 < scroll_x_) scroll_x_ = caret.x0;
        // The widest stop x is the content width that bounds sideways scrolling.
        double content_w = stops_.back().caret.x0;
        for (const Stop& s : stops_) content_w = std::max(content_w, s.caret.x0);
        scroll_x_ = std::clamp(scroll_x_, 0.0, std::max(content_w - room, 0.0));
        // One line is centred vertically in the whole field.
        text_origin_ = {inner.x0 - scroll_x_, rect_.y0 + (rect_.height() - line_h) / 2};
    }
    caret_on_screen_ = multi_line() ? caret.y0 - scroll_y_ : caret.x0 - scroll_x_;
    const Affine at = transform * Affine::translate(text_origin_.x, text_origin_.y);

    // The clip reaches one unit past the inner rect on each side so a caret at either edge still
    // shows.
    scene.push_clip(transform, scene::Path::rect(Rect{inner.x0 - 1, rect_.y0 + 1, inner.x1 + 1, rect_.y1 - 1}));
    auto sel = buffer_->selection();
    if (!sel.empty() && preedit_.empty()) {
        // One band per visual line the selection touches.
        std::optional<Rect> band;
        auto flush = [&] {
            if (band && band->width() > 0)
                scene.fill(at, focused_ ? colors.accent_soft : colors.rule, scene::Path::rect(*band));
            band.reset();
        };
        for (const Stop& s : stops_) {
            // Stops from the selection's start to its end inclusive are grouped by visual line,
            // each band spanning its leftmost to rightmost stop; no selection is drawn while
            // composing.
            if (s.offset < sel.start() || s.offset > sel.end()) continue;
            if (band && std::abs(band->y0 - s.caret.y0) < 0.5) {
                band->x0 = std::min(band->x0, s.caret.x0);
                band->x1 = std::max(band->x1, s.caret.x0);
            } else {
                flush();
                band = Rect{s.caret.x0, s.caret.y0, s.caret.x0, s.caret.y1};
            }
        }
        flush();
    }
    if (shown.empty()) {
        if (!placeholder_.empty()) renderer.draw_text_styled(scene, at, placeholder_, colors.text_muted, style);
    } else if (multi_line()) {
        renderer.draw_text_wrapped(scene, at, shown, colors.text_primary, style, wrap);
    } else {
        renderer.draw_text_styled(scene, at, shown, colors.text_primary, style);
    }
    if (!preedit_.empty()) {
        // Underline the composition.
        for (const Stop& s : stops_) {
            // Each grapheme of the composition gets a 1-unit line at the bottom of its caret row,
            // from its stop to the next stop on the same line.
            if (s.offset < caret_offset || s.offset >= caret_offset + preedit_.size()) continue;
            double x1 = s.caret.x0;
            for (const Stop& n : stops_)
                if (n.offset > s.offset && std::abs(n.caret.y0 - s.caret.y0) < 0.5) {
                    x1 = n.caret.x0;
                    break;
                }
            scene.fill(at, colors.text_primary, scene::Path::rect({s.caret.x0, s.caret.y1 - 1, x1, s.caret.y1}));
        }
    }
    if (focused_) {
        // A steady caret: no blinking, so frames stay deterministic and idle windows stay idle.
        Rect bar{caret.x0, caret.y0, caret.x0 + 1.5, caret.y1};
        scene.fill(at, colors.text_primary, scene::Path::rect(bar));
        // The caret bar's corners, mapped through the full transform, are reported to the frame as
        // the IME area.
        Point a = at.apply({bar.x0, bar.y0}), b = at.apply({bar.x1, bar.y1});
        frame.ime_area = Rect{a.x, a.y, b.x, b.y};
    }
    scene.pop_clip();
}

// The node's value is the whole text, not just the laid-out view, and the placeholder is offered
// as its description.
std::optional<access::AccessNode> TextInput::accessibility() const {
    access::AccessNode node;
    node.role = access::role::TextInput;
    node.label = label_;
    node.value = text();
    if (!placeholder_.empty()) node.description = placeholder_;
    node.bounds = rect_;
    return node;
}

// Click and Focus focus the field; SetValue replaces the whole text and ReplaceSelection types
// over the selection, both cleaned like typed text; anything else is refused.
bool TextInput::perform_action(std::string_view, const access::SemanticAction& action, vesk_actions::ActionContext&) {
    if (const auto* plain = std::get_if<access::PlainAction>(&action)) {
        if (*plain == access::PlainAction::Click || *plain == access::PlainAction::Focus) {
            set_focused(true);
            return true;
        }
        return false;
    }
    if (const auto* set = std::get_if<access::SetValue>(&action)) {
        set_text(cleaned(set->text));
        return true;
    }
    if (const auto* replace = std::get_if<access::ReplaceSelection>(&action)) {
        insert(cleaned(replace->text));
        return true;
    }
    return false;
}

}  // namespace vesk_ui::widgets
