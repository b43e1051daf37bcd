// The text field's editing table (keys, selection, clipboard with an in-memory clipboard) and
// its pointer handling against the geometry of a real drawn frame.
#include <gtest/gtest.h>

#include <functional>

#include "vesk_ui/widgets/text_input.hpp"

namespace {

using namespace vesk_ui;
using event::Key;
using event::NamedKey;
using widgets::TextInput;

// Builds a key with both the key and its text set, the shape of a character press already merged
// with its text.
Key typed(std::string s) {
    Key k;
    k.key = s;
    k.text = std::move(s);
    return k;
}
// Builds a named key with no text, optionally with modifiers.
Key named(NamedKey n, event::Modifiers mods = {}) {
    Key k;
    k.key = n;
    k.mods = mods;
    return k;
}
// Builds a character key with modifiers but no text, like a shortcut whose text never arrived.
Key chord(std::string c, event::Modifiers mods) {
    Key k;
    k.key = std::move(c);
    k.mods = mods;
    return k;
}
constexpr event::Modifiers shift{.shift = true};
constexpr event::Modifiers ctrl{.ctrl = true};

// Kind 1 is the one-line field in these tests: pasted and typed line breaks become spaces. Kind 0
// keeps line breaks and wraps. The field starts focused.
TextInput field(std::uint8_t kind = 1) {
    TextInput input = TextInput::local().with_id("t.field").with_kind(kind).with_placeholder("type here");
    input.set_focused(true);
    return input;
}

TEST(TextInput, EditingTable) {
    struct Case {
        const char* name;
        std::string start;
        std::vector<Key> keys;
        std::string text;
        // Selection offsets are byte offsets into the UTF-8 text, not character counts.
        std::size_t anchor, caret;
    };
    const std::vector<Case> cases = {
        {"multi-byte typing", "", {typed("a"), typed("é"), typed("€"), typed("😀")}, "aé€😀", 10, 10},
        {"backspace removes a whole code point", "aé€😀", {named(NamedKey::Backspace)}, "aé€", 6, 6},
        {"left steps over multi-byte characters",
         "aé€😀",
         {named(NamedKey::ArrowLeft), named(NamedKey::ArrowLeft), named(NamedKey::Backspace)},
         "a€😀",
         1,
         1},
        {"a combining mark moves with its base",
         "e\u0301x",
         {named(NamedKey::ArrowLeft), named(NamedKey::ArrowLeft)},
         "e\u0301x",
         0,
         0},
        {"delete removes the grapheme after the caret",
         "e\u0301x",
         {named(NamedKey::Home), named(NamedKey::Delete)},
         "x",
         0,
         0},
        {"shift extends, typing replaces",
         "hello world",
         {named(NamedKey::Home), named(NamedKey::ArrowRight, shift), named(NamedKey::ArrowRight, shift),
          named(NamedKey::ArrowRight, shift), named(NamedKey::ArrowRight, shift), named(NamedKey::ArrowRight, shift),
          typed("J")},
         "J world",
         1,
         1},
        {"ctrl+left goes to word starts",
         "hello big world",
         {named(NamedKey::ArrowLeft, ctrl), named(NamedKey::ArrowLeft, ctrl)},
         "hello big world",
         6,
         6},
        {"ctrl+right goes to word ends",
         "hello big world",
         {named(NamedKey::Home), named(NamedKey::ArrowRight, ctrl), named(NamedKey::ArrowRight, ctrl)},
         "hello big world",
         9,
         9},
        {"ctrl+backspace removes a word", "hello big world", {named(NamedKey::Backspace, ctrl)}, "hello big ", 10, 10},
        {"ctrl+delete removes a word",
         "hello big world",
         {named(NamedKey::Home), named(NamedKey::Delete, ctrl)},
         " big world",
         0,
         0},
        {"shift+ctrl selects by word",
         "hello big world",
         {named(NamedKey::ArrowLeft, {.shift = true, .ctrl = true})},
         "hello big world",
         15,
         10},
        {"left collapses a selection to its start",
         "hello",
         {chord("a", ctrl), named(NamedKey::ArrowLeft)},
         "hello",
         0,
         0},
        {"right collapses a selection to its end",
         "hello",
         {chord("a", ctrl), named(NamedKey::ArrowRight)},
         "hello",
         5,
         5},
        {"backspace removes the selection", "hello", {chord("a", ctrl), named(NamedKey::Backspace)}, "", 0, 0},
        {"home and end", "abc", {named(NamedKey::Home), typed("<"), named(NamedKey::End), typed(">")}, "<abc>", 5, 5},
        {"backspace at the start does nothing",
         "abc",
         {named(NamedKey::Home), named(NamedKey::Backspace)},
         "abc",
         0,
         0},
        {"delete at the end does nothing", "abc", {named(NamedKey::Delete)}, "abc", 3, 3},
        {"typed line breaks become spaces in a one-line field", "", {typed("a\nb\r\nc")}, "a b c", 5, 5},
        {"control characters are dropped",
         "",
         {typed("a\x01\x7f"
                "b")},
         "ab",
         2,
         2},
    };
    // Every case starts from a new focused field and clipboard and applies its keys in order.
    // Return values are ignored because some cases test keys that change nothing.
    for (const Case& c : cases) {
        TextInput input = field();
        input.set_text(c.start);
        MemoryClipboard clip;
        for (const Key& k : c.keys) input.handle_key(k, clip);
        EXPECT_EQ(input.text(), c.text) << c.name;
        EXPECT_EQ(input.selection(), (TextInput::Selection{c.anchor, c.caret})) << c.name;
    }
}

TEST(TextInput, ClipboardCopyCutPaste) {
    TextInput input = field();
    MemoryClipboard clip;
    input.set_text("grüße");
    EXPECT_TRUE(input.handle_key(chord("a", ctrl), clip));
    // Selecting all offers the selection as the primary selection without touching the clipboard.
    // "grüße" has two 2-byte characters.
    EXPECT_EQ(clip.primary, "grüße");  // a selection is offered as the primary selection
    EXPECT_TRUE(input.handle_key(chord("c", ctrl), clip));
    EXPECT_EQ(clip.clipboard, "grüße");
    EXPECT_EQ(input.text(), "grüße");

    EXPECT_TRUE(input.handle_key(chord("x", ctrl), clip));
    EXPECT_EQ(input.text(), "");
    EXPECT_EQ(clip.clipboard, "grüße");

    clip.clipboard = "one\ntwo";
    // In the one-line field the pasted "\n" becomes a space. Ctrl+Shift with "V" pastes the same
    // way at the caret.
    EXPECT_TRUE(input.handle_key(chord("v", ctrl), clip));
    EXPECT_EQ(input.text(), "one two");
    EXPECT_TRUE(input.handle_key(chord("V", {.shift = true, .ctrl = true}), clip));
    EXPECT_EQ(input.text(), "one twoone two");

    // Copy without a selection leaves the clipboard alone; paste of nothing changes nothing.
    clip.clipboard = "keep";
    input.handle_key(chord("c", ctrl), clip);
    EXPECT_EQ(clip.clipboard, "keep");
    // The clipboard is an optional; an empty one means there is nothing to paste.
    clip.clipboard.reset();
    input.handle_key(chord("v", ctrl), clip);
    EXPECT_EQ(input.text(), "one twoone two");

    // Kind 0 keeps line breaks: "\r\n" becomes "\n" and the blank line stays.
    TextInput message = field(0);
    clip.clipboard = "subject\r\n\r\nbody";
    message.handle_key(chord("v", ctrl), clip);
    EXPECT_EQ(message.text(), "subject\n\nbody");
}

// Returning false leaves the key to other handlers. ArrowUp and ArrowDown are refused here by the
// one-line field; the wrapped field in the test further down takes them.
TEST(TextInput, KeysItDoesNotTake) {
    TextInput input = field();
    MemoryClipboard clip;
    input.set_text("x");
    Key release = typed("a");
    release.pressed = false;
    Key bare_character = chord("1", {});  // a press whose text never arrived
    for (const Key& k :
         {named(NamedKey::Enter), named(NamedKey::Escape), named(NamedKey::Tab), named(NamedKey::ArrowUp),
          named(NamedKey::ArrowDown), release, bare_character, chord("z", ctrl)})
        EXPECT_FALSE(input.handle_key(k, clip));
    EXPECT_EQ(input.text(), "x");
}

TEST(TextInput, EventsReachItOnlyWhenFocusedAndPlaced) {
    TextInput input = TextInput::local();
    MemoryClipboard clip;
    vesk_actions::ActionContext actions;
    // A fresh EventContext per event makes `handled` report only that one event.
    auto send = [&](const event::Event& e) {
        EventContext ctx{clip};
        input.handle_event(e, ctx, actions, 1.0);
        return ctx.handled;
    };
    EXPECT_FALSE(send(typed("a")));  // not placed, not focused
    input.apply_layout_external({0, 0, 100, 30});
    EXPECT_FALSE(send(typed("a")));  // placed, not focused
    input.set_focused(true);
    EXPECT_TRUE(send(typed("a")));
    Key commit = typed("日本");
    commit.ime_commit = true;
    EXPECT_TRUE(send(commit));
    EXPECT_EQ(input.text(), "a日本");
    // Preedit cursor 3 is a byte offset, the end of the 3-byte "語". The composition is held apart
    // from the text.
    EXPECT_TRUE(send(event::ImePreedit{"語", 3}));
    EXPECT_EQ(input.preedit(), "語");
    EXPECT_EQ(input.text(), "a日本");  // composition is not text yet
    // An empty rectangle counts as hidden, so events stop reaching the field even though it is
    // still focused.
    input.apply_layout_external({});
    EXPECT_FALSE(send(typed("b")));  // hidden
    EXPECT_EQ(input.text(), "a日本");
}

// `text_input_with_label` adds the label on top of the chained builders. A plain `local()` field
// has kind 0.
TEST(TextInput, BuildersAndTextSetting) {
    TextInput input = widgets::text_input_with_label(
        TextInput::local().with_id("git.branch-name").with_kind(1).with_placeholder("new branch name…"),
        "New branch name");
    input.text_size = 12.5f;
    EXPECT_EQ(input.id(), "git.branch-name");
    EXPECT_EQ(input.kind(), 1);
    EXPECT_EQ(input.placeholder(), "new branch name…");
    EXPECT_EQ(input.label(), "New branch name");
    EXPECT_EQ(TextInput::local().kind(), 0);

    // An invalid byte is replaced by U+FFFD, which is 3 bytes, so the text is 1+3+1 = 5 bytes and
    // the caret goes to its end.
    input.set_text(
        "a\xff"
        "b");
    EXPECT_EQ(input.text(),
              "a\uFFFD"
              "b");
    EXPECT_EQ(input.selection(), (TextInput::Selection{5, 5}));
    // Offset 2 falls inside the 3-byte replacement character at bytes 1..4, so it snaps back to 1.
    input.set_selection({0, 2});  // inside the replacement character: snapped back to a boundary
    EXPECT_EQ(input.selection(), (TextInput::Selection{0, 1}));
}

TEST(TextInput, AccessibilityAndSemanticActions) {
    TextInput input = widgets::text_input_with_label(TextInput::local().with_placeholder("/path"), "Repository path");
    input.apply_layout_external({1, 2, 3, 4});
    input.set_text("/tmp");
    // The node reports the label as its label and the current text as its value, with the laid-out
    // rectangle as its bounds.
    auto node = input.accessibility();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->role, access::role::TextInput);
    EXPECT_EQ(node->label, "Repository path");
    EXPECT_EQ(node->value, "/tmp");
    EXPECT_EQ(node->bounds, (Rect{1, 2, 3, 4}));

    vesk_actions::ActionContext actions;
    EXPECT_TRUE(input.perform_action("x", access::SetValue{"/srv/repo"}, actions));
    EXPECT_EQ(input.text(), "/srv/repo");
    // Bytes 5..9 of "/srv/repo" are "repo", which ReplaceSelection turns into "git".
    input.set_selection({5, 9});
    EXPECT_TRUE(input.perform_action("x", access::ReplaceSelection{"git"}, actions));
    EXPECT_EQ(input.text(), "/srv/git");
    EXPECT_FALSE(input.focused());
    EXPECT_TRUE(input.perform_action("x", access::PlainAction::Focus, actions));
    EXPECT_TRUE(input.focused());
    // Invoke is not an action this field supports, so it reports false.
    EXPECT_FALSE(input.perform_action("x", access::PlainAction::Invoke, actions));
}

// Pointer handling uses the caret stops of the last draw, so these tests draw first.
class TextInputPointer : public ::testing::Test {
protected:
    // The same renderer draws the field and measures caret positions, so `x_of` agrees with the
    // drawn stops and cache statistics add up across draws.
    text::TextRenderer renderer;
    theme::Theme theme = theme::Theme::light();
    MemoryClipboard clip;

    // Records the frame's IME area, which holds the caret rectangle when a focused caret is drawn;
    // the later tests read it as `last_ime`.
    scene::Scene draw(TextInput& input) {
        scene::Scene scene;
        FrameContext frame;
        input.draw(scene, Affine::identity(), renderer, theme, frame);
        last_ime = frame.ime_area;
        return scene;
    }
    // Window x of the caret stop at `offset` in a field placed at x0 (not scrolled).
    double x_of(const TextInput& input, std::size_t offset, double x0 = 10) {
        return x0 + TextInput::padding_x +
               renderer.caret_rect(input.text(), text::TextStyle::sized(input.text_size), offset).x0;
    }
    // Coordinates are multiplied by `scale`, producing the physical pixels that `handle_pointer`
    // divides back using the same scale.
    event::PointerButton press(double x, double y, double scale = 1, std::uint8_t clicks = 1,
                               event::Modifiers mods = {}) {
        return event::PointerButton{{x * scale, y * scale}, event::Button::Primary, true, clicks, mods};
    }
    // Empty when the last draw produced no caret.
    std::optional<Rect> last_ime;
};

// Each press is run at scale 1 and 2 to check that physical coordinates are converted back.
TEST_F(TextInputPointer, PressPlacesTheCaretAtTheNearestStop) {
    for (double scale : {1.0, 2.0}) {
        TextInput input = TextInput::local().with_kind(1);
        input.apply_layout_external({10, 10, 310, 40});
        input.set_text("naïve café");
        draw(input);
        // "naïve café" is 12 bytes because ï and é are 2 bytes each. Offset 4 lies just after ï
        // and 12 is the end. A 0.4 px nudge still picks the nearest stop.
        for (std::size_t offset : {0u, 2u, 4u, 12u}) {
            EXPECT_TRUE(input.handle_pointer(press(x_of(input, offset) + 0.4, 25, scale), clip, scale));
            EXPECT_EQ(input.selection(), (TextInput::Selection{offset, offset})) << offset << " at scale " << scale;
        }
        EXPECT_TRUE(input.focused());
        // Far right of the text, still inside the field: the end.
        EXPECT_TRUE(input.handle_pointer(press(300, 25, scale), clip, scale));
        EXPECT_EQ(input.selection().caret, input.text().size());
        // Outside: not taken.
        EXPECT_FALSE(input.handle_pointer(press(320, 25, scale), clip, scale));
        EXPECT_FALSE(input.handle_pointer(press(10, 40, scale), clip, scale));
    }
}

TEST_F(TextInputPointer, DragShiftClickDoubleAndTripleClick) {
    TextInput input = TextInput::local().with_kind(1);
    input.apply_layout_external({10, 10, 310, 40});
    input.set_text("hello big world");
    draw(input);

    // Pressing at offset 6 starts a drag; moving to 9 selects "big" from anchor 6. The release is
    // not consumed but ends the drag and offers "big" as the primary selection.
    input.handle_pointer(press(x_of(input, 6), 25), clip, 1);
    EXPECT_TRUE(input.dragging());
    input.handle_move(event::PointerMove{{x_of(input, 9), 25}, {}}, 1);
    EXPECT_EQ(input.selection(), (TextInput::Selection{6, 9}));
    event::PointerButton release = press(x_of(input, 9), 25);
    release.pressed = false;
    EXPECT_FALSE(input.handle_pointer(release, clip, 1));
    EXPECT_FALSE(input.dragging());
    EXPECT_EQ(clip.primary, "big");
    input.handle_move(event::PointerMove{{x_of(input, 15), 25}, {}}, 1);  // no drag any more
    EXPECT_EQ(input.selection(), (TextInput::Selection{6, 9}));

    // Shift-click keeps the anchor at 6 and moves the caret to 15.
    input.handle_pointer(press(x_of(input, 15), 25, 1, 1, shift), clip, 1);
    EXPECT_EQ(input.selection(), (TextInput::Selection{6, 15}));

    // A double click selects the word around offset 2, which is "hello" at 0..5; a triple click
    // selects all 15 bytes.
    input.handle_pointer(press(x_of(input, 2), 25, 1, 2), clip, 1);
    EXPECT_EQ(input.selection(), (TextInput::Selection{0, 5}));
    input.handle_pointer(press(x_of(input, 2), 25, 1, 3), clip, 1);
    EXPECT_EQ(input.selection(), (TextInput::Selection{0, 15}));

    // Losing the focus forgets a drag in progress.
    input.handle_pointer(press(x_of(input, 0), 25), clip, 1);
    EXPECT_TRUE(input.dragging());
    input.set_focused(false);
    EXPECT_FALSE(input.dragging());
    input.handle_move(event::PointerMove{{x_of(input, 5), 25}, {}}, 1);
    EXPECT_EQ(input.selection(), (TextInput::Selection{0, 0}));
}

TEST_F(TextInputPointer, MiddleClickPastesThePrimarySelection) {
    TextInput input = TextInput::local().with_kind(1);
    input.apply_layout_external({10, 10, 310, 40});
    input.set_text("ab");
    draw(input);
    clip.primary = "X";
    event::PointerButton middle = press(x_of(input, 1), 25);
    middle.button = event::Button::Middle;
    // A middle press inserts the primary selection at the stop under the pointer, here between a
    // and b.
    EXPECT_TRUE(input.handle_pointer(middle, clip, 1));
    EXPECT_EQ(input.text(), "aXb");
}

TEST_F(TextInputPointer, DrawShowsPlaceholderTextAndCaret) {
    TextInput input = TextInput::local().with_kind(1).with_placeholder("type here");
    input.apply_layout_external({10, 10, 310, 40});
    // An unfocused empty field draws only its placeholder.
    EXPECT_EQ(draw(input).texts(), std::vector<std::string>{"type here"});
    EXPECT_FALSE(last_ime);  // no caret without focus

    input.set_focused(true);
    input.set_text("typed");
    EXPECT_EQ(draw(input).texts(), std::vector<std::string>{"typed"});
    ASSERT_TRUE(last_ime);
    // The caret is at the end of "typed", which is byte 5.
    EXPECT_NEAR(last_ime->x0, x_of(input, 5), 0.01);
    EXPECT_GT(last_ime->height(), 5);

    // A composition is shown at the caret but is not part of the text.
    EventContext ctx{clip};
    vesk_actions::ActionContext actions;
    input.handle_event(event::ImePreedit{"日本", 6}, ctx, actions, 1);
    // The composition is drawn at the caret as part of one text run.
    EXPECT_EQ(draw(input).texts(), std::vector<std::string>{"typed日本"});
    EXPECT_EQ(input.text(), "typed");

    input.apply_layout_external({});
    // A field with an empty rectangle draws nothing at all.
    EXPECT_TRUE(draw(input).commands().empty());
}

TEST_F(TextInputPointer, LongTextScrollsToKeepTheCaretVisible) {
    TextInput input = TextInput::local().with_kind(1);
    input.apply_layout_external({10, 10, 110, 40});
    input.set_focused(true);
    // Sixty 'w's are wider than the 100 px field, so drawing scrolls to keep the caret at the end
    // inside 10..110.
    input.set_text(std::string(60, 'w'));
    draw(input);
    ASSERT_TRUE(last_ime);
    EXPECT_LE(last_ime->x1, 110);
    EXPECT_GE(last_ime->x0, 10);
    // The caret is at the end, scrolled into view; a press just left of it stays near the end.
    input.handle_pointer(press(last_ime->x0 - 0.5, 25), clip, 1);
    EXPECT_GT(input.selection().caret, 50u);
}

TEST_F(TextInputPointer, WrappedFieldMovesByVisualLines) {
    TextInput input = TextInput::local();  // kind 0 wraps
    input.text_size = 13;
    input.apply_layout_external({0, 0, 120, 200});
    input.set_focused(true);
    input.set_text("alpha beta gamma delta epsilon zeta");
    draw(input);
    // Drawing again after moving the caret matters because line moves use the layout of the last
    // draw, which is why a draw comes before each key below.
    input.set_selection({0, 0});
    draw(input);
    EXPECT_TRUE(input.handle_key(named(NamedKey::ArrowDown), clip));
    std::size_t second_line = input.selection().caret;
    EXPECT_GT(second_line, 0u);
    EXPECT_LT(second_line, input.text().size());
    draw(input);
    // End goes to the end of the visual line, not the end of the text.
    EXPECT_TRUE(input.handle_key(named(NamedKey::End), clip));
    std::size_t line_end = input.selection().caret;
    EXPECT_GT(line_end, second_line);
    EXPECT_LT(line_end, input.text().size());
    draw(input);
    EXPECT_TRUE(input.handle_key(named(NamedKey::ArrowUp), clip));
    EXPECT_LT(input.selection().caret, second_line);
    draw(input);
    // ArrowUp on the first visual line moves to offset 0.
    EXPECT_TRUE(input.handle_key(named(NamedKey::ArrowUp), clip));  // first line: to the start
    EXPECT_EQ(input.selection().caret, 0u);
}

// A pasted text of millions of characters: each frame lays out and draws only the part around
// the caret, a frame with nothing changed lays out nothing, and editing works at both ends.
TEST_F(TextInputPointer, LongTextDrawsOnlyTheViewAroundTheCaret) {
    std::string big;
    while (big.size() < 3'000'000) big += "lorem ipsum dolor sit amet ";
    for (std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{1}}) {
        TextInput input = TextInput::local().with_kind(kind);
        // The wrapped field gets 80 px of height and the one-line field 30.
        input.apply_layout_external({10, 10, 310, kind == 0 ? 90.0 : 40.0});
        input.set_focused(true);
        clip.clipboard = big;
        EXPECT_TRUE(input.handle_key(chord("v", ctrl), clip));
        ASSERT_EQ(input.text().size(), big.size());
        ASSERT_EQ(input.selection().caret, big.size());

        auto texts = draw(input).texts();
        ASSERT_EQ(texts.size(), 1u);
        // Only one run under 8192 bytes is drawn, and it is the tail of the text because the caret
        // is at the end.
        EXPECT_LT(texts[0].size(), 8192u) << int(kind);
        EXPECT_EQ(texts[0], big.substr(big.size() - texts[0].size())) << int(kind);
        ASSERT_TRUE(last_ime);
        EXPECT_GE(last_ime->x0, 10);
        EXPECT_LE(last_ime->x1, 310);
        EXPECT_LE(last_ime->y1, kind == 0 ? 90 : 40);

        const auto laid_out = renderer.cache_stats().misses;
        draw(input);
        // Redrawing with nothing changed adds no layout-cache misses.
        EXPECT_EQ(renderer.cache_stats().misses, laid_out) << int(kind);

        // Word moves and erasing at the end, typing at the start.
        EXPECT_TRUE(input.handle_key(named(NamedKey::Backspace, ctrl), clip));
        // The text ends in "amet ", so Ctrl+Backspace removes 1 + 4 = 5 bytes.
        EXPECT_EQ(input.text().size(), big.size() - 1 - std::string_view("amet").size()) << int(kind);
        EXPECT_TRUE(input.handle_key(named(NamedKey::ArrowLeft, ctrl), clip));
        // Ctrl+Left then stops at the start of "sit", 4 bytes before the new end.
        EXPECT_EQ(input.selection().caret, input.text().size() - std::string_view("sit ").size()) << int(kind);
        EXPECT_TRUE(input.handle_key(named(NamedKey::Home, ctrl), clip));
        EXPECT_EQ(input.selection().caret, 0u);
        texts = draw(input).texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], input.text().substr(0, texts[0].size()));
        EXPECT_TRUE(input.handle_key(typed("X"), clip));
        EXPECT_EQ(input.text().substr(0, 8), "Xlorem i");
        draw(input);
        // A press on the field's left edge lands at the start.
        EXPECT_TRUE(input.handle_pointer(press(10 + TextInput::padding_x, 20), clip, 1));
        EXPECT_EQ(input.selection().caret, 0u) << int(kind);
        // Select all and type over it.
        EXPECT_TRUE(input.handle_key(chord("a", ctrl), clip));
        // Select all offers the whole multi-megabyte text as the primary selection.
        EXPECT_EQ(clip.primary->size(), input.text().size());
        EXPECT_TRUE(input.handle_key(typed("short"), clip));
        EXPECT_EQ(input.text(), "short");
        EXPECT_EQ(draw(input).texts(), std::vector<std::string>{"short"});
    }
}

// In a wrapped field the view moves with the caret, line by line, through a long text.
TEST_F(TextInputPointer, WrappedLongTextMovesThroughItsView) {
    std::string text;
    // Builds 2000 short lines, each ending in "\n", which fit in 300 px without wrapping.
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    TextInput input = TextInput::local();
    input.apply_layout_external({0, 0, 300, 100});
    input.set_focused(true);
    input.set_text(text);
    input.set_selection({0, 0});
    draw(input);
    // Each ArrowDown is followed by a draw so the next move and the scrolled view use a current
    // layout.
    for (int i = 0; i < 1500; ++i) {
        ASSERT_TRUE(input.handle_key(named(NamedKey::ArrowDown), clip));
        draw(input);
    }
    const std::string expected = "line 1500\n";
    EXPECT_EQ(text.substr(input.selection().caret, expected.size()), expected);
    ASSERT_TRUE(last_ime);
    EXPECT_GE(last_ime->y0, 0);
    EXPECT_LE(last_ime->y1, 100);
}

}  // namespace
