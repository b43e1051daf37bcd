#pragma once
// A recorded vector scene: painters append commands; a Cairo backend plays them back into
// the window, an image or a PNG. Tests read the commands instead of comparing pixels.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vesk_ui/geom.hpp"
#include "vesk_ui/text_style.hpp"
#include "vesk_ui/tokens/colors.hpp"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vesk_ui::text {
class TextRenderer;
class ShapedText;  // a laid-out text owned by the renderer's cache
}  // namespace vesk_ui::text

namespace vesk_ui::scene {

struct PathEl {
    enum class Verb : uint8_t { MoveTo, LineTo, CubicTo, Close };
    Verb verb = Verb::MoveTo;
    Point p[3] = {};  // MoveTo/LineTo use p[0]; CubicTo: two controls then the end point
};

class Path {
public:
    Path& move_to(double x, double y);
    Path& line_to(double x, double y);
    Path& cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y);
    Path& close();
    static Path rect(const Rect& r);
    // Radius clamped to half the shorter side, so radius = size / 2 gives a disc or a pill.
    static Path rounded_rect(const Rect& r, double radius);
    static Path line(Point a, Point b) {
        Path p;
        p.move_to(a.x, a.y).line_to(b.x, b.y);
        return p;
    }
    std::span<const PathEl> elements() const { return elements_; }
    bool empty() const { return elements_.empty(); }
    // Bounds of the end and control points (an over-estimate for curves).
    Rect bounds() const;

private:
    std::vector<PathEl> elements_;
};

enum class Join : uint8_t { Miter, Round, Bevel };
enum class Cap : uint8_t { Butt, Round, Square };
struct Stroke {
    double width = 1;
    Join join = Join::Miter;
    Cap cap = Cap::Butt;
};

using Brush = tokens::colors::Color;  // solid colours only

struct FillCmd {
    Affine transform;
    Brush brush;
    Path path;
};
struct StrokeCmd {
    Stroke style;
    Affine transform;
    Brush brush;
    Path path;
};
struct PushClipCmd {
    Affine transform;
    Path path;
};
struct PopClipCmd {};
// Text with its layout's top-left at the transform's origin.
struct TextCmd {
    Affine transform;
    std::string text;
    text::TextStyle style;
    Brush brush;
    double wrap_width = -1;  // < 0: one line
    std::shared_ptr<const text::ShapedText> shaped;  // filled by TextRenderer; laid out at playback if null
};
using Command = std::variant<FillCmd, StrokeCmd, PushClipCmd, PopClipCmd, TextCmd>;

class Scene {
public:
    void fill(const Affine& transform, const Brush& brush, const Path& path);
    void stroke(const Stroke& style, const Affine& transform, const Brush& brush, const Path& path);
    void push_clip(const Affine& transform, const Path& path);
    void pop_clip();  // a pop without a matching push is ignored
    void text(TextCmd cmd);
    void reset();
    std::span<const Command> commands() const { return commands_; }
    std::size_t clip_depth() const { return depth_; }

    // Test helpers: every text command's string, in order.
    std::vector<std::string> texts() const;

private:
    std::vector<Command> commands_;
    std::size_t depth_ = 0;
};

// An ARGB32 image (premultiplied, native-endian 0xAARRGGBB), row-major, stride = width.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::expected<void, std::string> write_png(const std::filesystem::path& path) const;
};

// Plays the scene into `cr` on top of its current matrix (logical pixels map through it).
void render_cairo(const Scene& scene, cairo_t* cr, const text::TextRenderer& renderer);
// Clears the surface to `clear`, then renders at `scale` (physical = logical * scale).
void render_surface(const Scene& scene, cairo_surface_t* surface, const text::TextRenderer& renderer, double scale,
                    Color clear = {0, 0, 0, 0});
// Renders into caller-owned ARGB32 pixels (for example an SDL surface of that format).
void render_into(const Scene& scene, const text::TextRenderer& renderer, void* pixels, int width_px, int height_px,
                 int stride_bytes, double scale, Color clear = {0, 0, 0, 0});
Image render_image(const Scene& scene, const text::TextRenderer& renderer, int width_px, int height_px, double scale,
                   Color clear = {0, 0, 0, 0});

// A rectangle of device pixels, x1 and y1 excluded.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Where a frame of `after` can differ from one of `before` (width_px x height_px at `scale`): the
// boxes of what one scene draws and the other does not, under the clips each is drawn in. Empty
// when the two draw the same; a few rectangles, at most the whole frame, otherwise.
std::vector<PixelRect> changed_regions(const Scene& before, const Scene& after, const text::TextRenderer& renderer,
                                       int width_px, int height_px, double scale);
// Renders the scene inside `regions` only, each cleared to `clear` first: there the pixels are
// those render_into gives, and outside them they are left as they were.
void render_regions_into(const Scene& scene, const text::TextRenderer& renderer, void* pixels, int width_px,
                         int height_px, int stride_bytes, double scale, Color clear,
                         std::span<const PixelRect> regions);
// Renders and writes a PNG of width_px x height_px; no display needed.
std::expected<void, std::string> write_png(const Scene& scene, const text::TextRenderer& renderer, int width_px,
                                           int height_px, double scale, const std::filesystem::path& path,
                                           Color clear = {0, 0, 0, 0});

}  // namespace vesk_ui::scene
