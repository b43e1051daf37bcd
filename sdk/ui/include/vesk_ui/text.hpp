#pragma once
// Text measuring, eliding, wrapping and drawing on Pango, over a private font set so results
// never depend on the fonts installed on the machine or on the render scale.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/geom.hpp"
#include "vesk_ui/scene.hpp"
#include "vesk_ui/text_style.hpp"
#include "vesk_ui/tokens/colors.hpp"

namespace vesk_ui::text {

// Logical-pixel metrics of a laid-out text; the origin is the top-left of the layout.
struct TextExtent {
    double width = 0, height = 0;
    double ascent = 0, descent = 0;  // of the first line
    double baseline = 0;  // from the top to the first line's baseline
    int lines = 1;
};

struct FontSet {
    std::vector<std::filesystem::path> files;
    std::string sans, mono;  // comma-separated family lists, first match wins per glyph
    // DejaVu Sans and Sans Mono (book and bold) with Symbola as the fallback for symbols and
    // WenQuanYi Micro Hei for Chinese, Japanese and Korean.
    static FontSet debian_default();
};

class ShapedText;

// Where a caret may stand in a laid-out text, and its rectangle there (zero width, the line's
// height), relative to the layout's top-left.
struct CaretStop {
    std::size_t offset = 0;
    Rect caret;
};

// Caches layouts and elisions between frames; one renderer belongs to one (the UI) thread.
class TextRenderer {
public:
    explicit TextRenderer(const FontSet& fonts = FontSet::debian_default());
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;
    TextRenderer(TextRenderer&&) noexcept;
    TextRenderer& operator=(TextRenderer&&) noexcept;

    // False when none of the font files could be loaded (text still lays out, without glyphs).
    bool fonts_loaded() const;

    TextExtent measure(std::string_view text, float size) const;
    TextExtent measure_weighted(std::string_view text, float size, uint8_t weight) const;
    // wrap_width < 0: one line; otherwise lines broken at words (or inside words that do not fit).
    TextExtent measure_styled(std::string_view text, const TextStyle& style, double wrap_width = -1) const;

    // The text itself when it fits in max_width; else its longest prefix ending on a character
    // boundary followed by "…" that fits; "" when not even "…" fits.
    std::string elide_to_width(std::string_view text, float size, double max_width) const;
    std::string elide_to_width_weighted(std::string_view text, float size, uint8_t weight, double max_width) const;
    std::string elide_to_width_style(std::string_view text, const TextStyle& style, double max_width) const;

    // Records the text with its top-left at the transform's origin.
    void draw_text(scene::Scene& scene, const Affine& transform, std::string_view text, Color color, float size) const;
    void draw_text_weighted(scene::Scene& scene, const Affine& transform, std::string_view text, Color color,
                            uint8_t weight, float size) const;
    void draw_text_styled(scene::Scene& scene, const Affine& transform, std::string_view text, Color color,
                          const TextStyle& style) const;
    // Wrapped to `width`; returns the wrapped height.
    double draw_text_wrapped(scene::Scene& scene, const Affine& transform, std::string_view text, Color color,
                             const TextStyle& style, double width) const;
    // A text of any length wrapped to `width`, of which only the band from `visible_top` to
    // `visible_bottom` (below the text's top) can be seen. A long text is laid out in pieces of a
    // few kilobytes, from its start until the band ends and at most `max_lines` lines, after which a
    // line "…" stands for the rest; only the pieces that meet the band are drawn. Returns the height
    // of what was laid out. A text of up to one piece is drawn as draw_text_wrapped draws it.
    double draw_text_wrapped_visible(scene::Scene& scene, const Affine& transform, std::string_view text, Color color,
                                     const TextStyle& style, double width, double visible_top, double visible_bottom,
                                     int max_lines = default_max_wrapped_lines) const;
    static constexpr int default_max_wrapped_lines = 3000;

    // Editing support: byte index of the caret stop nearest to a local point, the caret's
    // rectangle at a byte index, and the byte offsets where a caret may stand / words start or end.
    std::size_t index_at(std::string_view text, const TextStyle& style, Point local, double wrap_width = -1) const;
    Rect caret_rect(std::string_view text, const TextStyle& style, std::size_t index, double wrap_width = -1) const;
    std::vector<std::size_t> cursor_stops(std::string_view text) const;
    std::vector<std::size_t> word_stops(std::string_view text) const;
    // Every caret stop of the text (valid UTF-8 without NUL) laid out as draw_* lays it out,
    // in order of offset, with the rectangles caret_rect gives; one pass over the layout.
    std::vector<CaretStop> caret_stops(std::string_view text, const TextStyle& style, double wrap_width = -1) const;

    // The cached layout for a text (also what draw_* records); never null.
    std::shared_ptr<const ShapedText> shape(std::string_view text, const TextStyle& style,
                                            double wrap_width = -1) const;
    // Paints a shaped text at cr's current matrix origin (used by scene playback).
    void paint(cairo_t* cr, const ShapedText& shaped) const;

    // How many characters of the text no font of the set can show.
    int missing_glyphs(std::string_view text, const TextStyle& style = {}) const;

    struct CacheStats {
        std::size_t hits = 0, misses = 0, entries = 0;
        std::size_t shaped_bytes = 0;  // text handed to Pango for layout, in all
    };
    CacheStats cache_stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_ui::text
