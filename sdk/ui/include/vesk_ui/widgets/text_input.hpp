#pragma once
// A single text field: caret, selection by keys and pointer, word moves, clipboard and primary
// selection, input-method commits, placeholder and focus. Kind 0 wraps its text over several
// lines and keeps line breaks; the other kinds are one line and turn pasted breaks into spaces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesk_ui/widget.hpp"

namespace vesk_ui::text_edit {
class EditBuffer;
}

namespace vesk_ui::widgets {

class TextInput final : public widget::Widget {
public:
    struct Selection {
        std::size_t anchor = 0, caret = 0;  // byte offsets on grapheme boundaries
        bool operator==(const Selection&) const = default;
    };

    static TextInput local();
    TextInput with_id(std::string id) &&;
    TextInput with_kind(std::uint8_t kind) &&;
    TextInput with_placeholder(std::string placeholder) &&;

    TextInput();
    ~TextInput() override;
    TextInput(TextInput&&) noexcept;
    TextInput& operator=(TextInput&&) noexcept;

    float text_size = 14;  // logical px
    bool flag_extra = false;  // two settings some callers fix; this field has no use for them
    std::uint8_t byte_extra = 0;

    const std::string& id() const { return id_; }
    std::uint8_t kind() const { return kind_; }
    bool multi_line() const { return kind_ == 0; }
    const std::string& placeholder() const { return placeholder_; }
    const std::string& label() const { return label_; }
    void set_label(std::string label) { label_ = std::move(label); }

    const std::string& text() const;
    // Replaces the text (invalid UTF-8 is replaced); caret at the end, nothing selected.
    void set_text(std::string text);
    Selection selection() const;
    void set_selection(Selection s);
    const std::string& preedit() const { return preedit_; }

    // Places the field; the empty rectangle hides it (not drawn, no pointer events).
    void apply_layout_external(const Rect& rect);
    Rect placed() const { return rect_; }

    // Focus shows the caret and routes typing here; losing it also ends a drag in progress.
    void set_focused(bool focused);
    bool focused() const { return focused_; }
    bool dragging() const { return dragging_; }
    // A paste is waiting for the clipboard's owner to answer.
    bool paste_waiting() const { return paste_waiting_; }
    // True once after a paste whose text could not be read (the owner did not answer in time).
    bool take_paste_failure();

    // Widget
    void draw(scene::Scene& scene, const Affine& transform, text::TextRenderer& renderer, const theme::Theme& theme,
              FrameContext& frame) override;
    void handle_event(const event::Event& event, EventContext& ctx, vesk_actions::ActionContext& actions,
                      double scale) override;
    std::string widget_name() const override { return "TextInput"; }
    Rect bounds() const override { return rect_; }
    std::optional<access::AccessNode> accessibility() const override;
    bool perform_action(std::string_view id, const access::SemanticAction& action,
                        vesk_actions::ActionContext& actions) override;

    // Editing entry points the events map onto (also used by tests and semantic actions).
    bool handle_key(const event::Key& key, Clipboard& clipboard);
    bool handle_pointer(const event::PointerButton& press, Clipboard& clipboard, double scale);
    void handle_move(const event::PointerMove& move, double scale);

    static constexpr double padding_x = 8;
    static constexpr double padding_y = 6;

private:
    struct Stop {
        std::size_t offset;
        Rect caret;  // relative to the text origin
    };
    std::string cleaned(std::string_view typed) const;
    void insert(std::string_view typed);
    void publish_primary(Clipboard& clipboard);
    void paste(ClipboardRead read, std::optional<std::size_t> at);
    std::size_t offset_at(Point logical) const;
    std::optional<std::size_t> vertical_target(int direction) const;
    std::pair<std::size_t, std::size_t> view_range() const;
    void layout_view(text::TextRenderer& renderer, double wrap);

    std::string id_, placeholder_, label_;
    std::uint8_t kind_ = 0;
    std::unique_ptr<text_edit::EditBuffer> buffer_;
    std::string preedit_;
    std::size_t preedit_cursor_ = 0;
    Rect rect_;
    bool focused_ = false;
    bool dragging_ = false;
    std::string last_primary_;
    bool paste_waiting_ = false, paste_failed_ = false;
    std::optional<std::size_t> paste_at_;  // a middle-button paste goes where the button was pressed

    // Geometry of the last draw, used by the pointer until the next one. Only the part of the
    // text around the caret is laid out (the view): a long text costs no more per frame than a
    // short one. Offsets are the text's, counting a composition shown at the caret.
    std::vector<Stop> stops_;
    std::string view_text_;  // the view's text, composition included
    std::size_t view_from_ = 0, view_to_ = 0;  // the view in the text
    std::uint64_t view_revision_ = ~std::uint64_t{0};
    std::string view_preedit_;
    std::size_t view_caret_ = 0;
    float view_size_ = 0;
    double view_wrap_ = -2;
    Point text_origin_;  // logical position of the view's top-left, scroll included
    double scroll_x_ = 0, scroll_y_ = 0;  // of the view's layout
    double caret_on_screen_ = 0;  // caret x (one line) or y (wrapped) minus the scroll, last draw
    std::optional<double> goal_x_;  // kept across vertical moves
};

// Stores the label text in the input and hands the input back.
TextInput text_input_with_label(TextInput input, std::string label);

}  // namespace vesk_ui::widgets
