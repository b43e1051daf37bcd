#pragma once
// The small drawing vocabulary every painter of the window shares: text at an origin, pills,
// avatars, one-pixel rules, and the colours of change kinds and authors.

#include "git/repo_snapshot.hpp"

#include <vesk_ui/geom.hpp>
#include <vesk_ui/scene.hpp>
#include <vesk_ui/text.hpp>
#include <vesk_ui/theme.hpp>

#include <cstdint>
#include <string_view>

namespace tarvel {

using vesk_ui::Affine;
using vesk_ui::Color;
using vesk_ui::Rect;
using vesk_ui::scene::Scene;
using vesk_ui::text::TextExtent;
using vesk_ui::text::TextRenderer;
using vesk_ui::theme::Theme;

// What every painter draws with: the scene it records into, the text renderer, the frame's
// transform and the theme.
struct PaintContext {
    Scene& scene;
    TextRenderer& renderer;
    const Affine& transform;
    const Theme& theme;
};

Color status_color(const Theme& theme, ChangeKind kind);
// "A", "M", "D", "R", "?" or "!".
std::string_view status_letter(ChangeKind kind);
// One of the six categorical colours, chosen by a hash of the name that is the same on every run.
Color author_color(const Theme& theme, std::string_view name);
// SipHash-1-3 with the all-zero key over the name's bytes and one 0xFF byte.
std::uint64_t author_hash(std::string_view name);

// h(size, weight): the height the renderer reports for "Ag".
double font_line_height(const TextRenderer& renderer, float size, std::uint8_t weight);
// h(size) of the plain measure.
double plain_line_height(const TextRenderer& renderer, float size);
// Width of a toolbar label at 12 pt, weight 1.
double measure_toolbar_label(const TextRenderer& renderer, std::string_view text);

TextExtent measure_mono(const TextRenderer& renderer, std::string_view text, float size);
double measure_pill(const TextRenderer& renderer, std::string_view text, float size);
double pill_height(const TextRenderer& renderer, float size);
double centered_text_y(const TextRenderer& renderer, std::string_view text, std::uint8_t weight, float size, double y0,
                       double height);
double centered_mono_y(const TextRenderer& renderer, std::string_view text, float size, double y0, double height);

void draw_weighted_text(const PaintContext& pc, std::string_view text, Color color, std::uint8_t weight, float size,
                        double x, double y);
void draw_mono_text(const PaintContext& pc, std::string_view text, Color color, float size, double x, double y);
void draw_plain_text(const PaintContext& pc, std::string_view text, Color color, float size, double x, double y);

// How a pill is painted: a plain rounded fill, or a card (fill with an edge).
enum class PillForm : std::uint8_t { Filled, Card };

// Paints the pill with its top left at (x, y); returns the advance to a following pill.
double paint_pill(const PaintContext& pc, std::string_view text, Color text_color, Color fill_color, PillForm form,
                  double x, double y, float size);

void draw_hline(const PaintContext& pc, Color color, double y, double x0, double x1);
void draw_vline(const PaintContext& pc, Color color, double x, double y0, double y1);

// The name's initials in a disc of `color` filling the square (x, y, x + size, y + size); returns size.
double paint_avatar(const PaintContext& pc, std::string_view name, Color color, double x, double y, double size);

}  // namespace tarvel
