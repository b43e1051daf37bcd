#include "vesk_ui/scene.hpp"

#include <cairo.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "vesk_ui/text.hpp"

namespace vesk_ui::scene {

Path& Path::move_to(double x, double y) {
    elements_.push_back({PathEl::Verb::MoveTo, {{x, y}, {}, {}}});
    return *this;
}
Path& Path::line_to(double x, double y) {
    elements_.push_back({PathEl::Verb::LineTo, {{x, y}, {}, {}}});
    return *this;
}
Path& Path::cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    elements_.push_back({PathEl::Verb::CubicTo, {{c1x, c1y}, {c2x, c2y}, {x, y}}});
    return *this;
}
Path& Path::close() {
    elements_.push_back({PathEl::Verb::Close, {}});
    return *this;
}

Path Path::rect(const Rect& r) {
    Path p;
    p.elements_.reserve(5);
    p.move_to(r.x0, r.y0).line_to(r.x1, r.y0).line_to(r.x1, r.y1).line_to(r.x0, r.y1).close();
    return p;
}

Path Path::rounded_rect(const Rect& r, double radius) {
    const double w = std::max(0.0, r.width()), h = std::max(0.0, r.height());
    const double rad = std::clamp(radius, 0.0, std::min(w, h) / 2);
    if (rad <= 0) return rect(r);
    // Cubic approximation of a quarter circle.
    const double k = rad * 0.5522847498307936;
    Path p;
    p.elements_.reserve(10);
    p.move_to(r.x0 + rad, r.y0)
        .line_to(r.x1 - rad, r.y0)
        .cubic_to(r.x1 - rad + k, r.y0, r.x1, r.y0 + rad - k, r.x1, r.y0 + rad)
        .line_to(r.x1, r.y1 - rad)
        .cubic_to(r.x1, r.y1 - rad + k, r.x1 - rad + k, r.y1, r.x1 - rad, r.y1)
        .line_to(r.x0 + rad, r.y1)
        .cubic_to(r.x0 + rad - k, r.y1, r.x0, r.y1 - rad + k, r.x0, r.y1 - rad)
        .line_to(r.x0, r.y0 + rad)
        .cubic_to(r.x0, r.y0 + rad - k, r.x0 + rad - k, r.y0, r.x0 + rad, r.y0)
        .close();
    return p;
}

Rect Path::bounds() const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Rect b{inf, inf, -inf, -inf};
    bool any = false;
    for (const auto& el : elements_) {
        const int n = el.verb == PathEl::Verb::CubicTo ? 3 : el.verb == PathEl::Verb::Close ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            any = true;
            b.x0 = std::min(b.x0, el.p[i].x);
            b.y0 = std::min(b.y0, el.p[i].y);
            b.x1 = std::max(b.x1, el.p[i].x);
            b.y1 = std::max(b.y1, el.p[i].y);
        }
    }
    return any ? b : Rect{};
}

void Scene::fill(const Affine& transform, const Brush& brush, const Path& path) {
    commands_.emplace_back(FillCmd{transform, brush, path});
}
void Scene::stroke(const Stroke& style, const Affine& transform, const Brush& brush, const Path& path) {
    commands_.emplace_back(StrokeCmd{style, transform, brush, path});
}
void Scene::push_clip(const Affine& transform, const Path& path) {
    commands_.emplace_back(PushClipCmd{transform, path});
    ++depth_;
}
void Scene::pop_clip() {
    if (depth_ == 0) return;
    --depth_;
    commands_.emplace_back(PopClipCmd{});
}
void Scene::text(TextCmd cmd) { commands_.emplace_back(std::move(cmd)); }
void Scene::reset() {
    commands_.clear();
    depth_ = 0;
}

std::vector<std::string> Scene::texts() const {
    std::vector<std::string> out;
    for (const auto& c : commands_)
        if (const auto* t = std::get_if<TextCmd>(&c)) out.push_back(t->text);
    return out;
}

namespace {

void set_matrix(cairo_t* cr, const cairo_matrix_t& base, const Affine& a) {
    cairo_matrix_t m{a.xx, a.yx, a.xy, a.yy, a.x0, a.y0};
    cairo_matrix_t out;
    cairo_matrix_multiply(&out, &m, &base);  // m first, then the base
    cairo_set_matrix(cr, &out);
}

bool invertible(const Affine& a) {
    const double d = a.determinant();
    return d != 0 && std::isfinite(d);
}

// Non-finite coordinates would put the cairo context into an error state and blank the rest
// of the frame, so such a path is dropped instead.
bool finite(const Path& path) {
    for (const auto& el : path.elements())
        for (const auto& p : el.p)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

void append_path(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    for (const auto& el : path.elements()) {
        switch (el.verb) {
        case PathEl::Verb::MoveTo: cairo_move_to(cr, el.p[0].x, el.p[0].y); break;
        case PathEl::Verb::LineTo: cairo_line_to(cr, el.p[0].x, el.p[0].y); break;
        case PathEl::Verb::CubicTo:
            cairo_curve_to(cr, el.p[0].x, el.p[0].y, el.p[1].x, el.p[1].y, el.p[2].x, el.p[2].y);
            break;
        case PathEl::Verb::Close: cairo_close_path(cr); break;
        }
    }
}

void set_brush(cairo_t* cr, const Brush& b) { cairo_set_source_rgba(cr, b.r, b.g, b.b, b.a); }

cairo_line_join_t to_cairo(Join j) {
    switch (j) {
    case Join::Round: return CAIRO_LINE_JOIN_ROUND;
    case Join::Bevel: return CAIRO_LINE_JOIN_BEVEL;
    case Join::Miter: break;
    }
    return CAIRO_LINE_JOIN_MITER;
}
cairo_line_cap_t to_cairo(Cap c) {
    switch (c) {
    case Cap::Round: return CAIRO_LINE_CAP_ROUND;
    case Cap::Square: return CAIRO_LINE_CAP_SQUARE;
    case Cap::Butt: break;
    }
    return CAIRO_LINE_CAP_BUTT;
}


// What playback may leave out: most of a frame is opaque panels painted over each other (the
// window's background, then each panel's), and filling the same pixels several times costs more
// than everything else in the frame at scale 2. An opaque rectangle fill is drawn only where no
// later opaque rectangle fill covers whole device pixels; what it leaves out is painted over
// anyway, so the result is the same pixels.
struct DeviceBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return !(x1 > x0 && y1 > y0); }
    friend bool operator==(const DeviceBox&, const DeviceBox&) = default;
};

DeviceBox intersect(const DeviceBox& a, const DeviceBox& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

cairo_matrix_t combined(const cairo_matrix_t& base, const Affine& a) {
    cairo_matrix_t m{a.xx, a.yx, a.xy, a.yy, a.x0, a.y0};
    cairo_matrix_t out;
    cairo_matrix_multiply(&out, &m, &base);
    return out;
}

// The device box of a rectangle path drawn through an axis-aligned matrix; none otherwise.
std::optional<DeviceBox> device_box(const cairo_matrix_t& base, const Affine& transform, const Path& path) {
    const auto els = path.elements();
    if (els.size() != 5 || els[0].verb != PathEl::Verb::MoveTo || els[4].verb != PathEl::Verb::Close) return {};
    for (std::size_t i = 1; i < 4; ++i)
        if (els[i].verb != PathEl::Verb::LineTo) return {};
    for (std::size_t i = 0; i < 4; ++i) {
        const Point a = els[i].p[0], b = els[(i + 1) % 4].p[0];
        if (a.x != b.x && a.y != b.y) return {};
    }
    const cairo_matrix_t m = combined(base, transform);
    if (m.xy != 0 || m.yx != 0) return {};
    DeviceBox box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < 4; ++i) {
        double x = els[i].p[0].x, y = els[i].p[0].y;
        cairo_matrix_transform_point(&m, &x, &y);
        if (!std::isfinite(x) || !std::isfinite(y)) return {};
        box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    }
    return box;
}

// The whole device pixels inside a box.
DeviceBox inner_pixels(const DeviceBox& b) { return {std::ceil(b.x0), std::ceil(b.y0), std::floor(b.x1), std::floor(b.y1)}; }

// `pieces` minus `cut`, appended to `out`.
void subtract(const DeviceBox& piece, const DeviceBox& cut, std::vector<DeviceBox>& out) {
    const DeviceBox overlap = intersect(piece, cut);
    if (overlap.empty()) {
        out.push_back(piece);
        return;
    }
    const DeviceBox parts[] = {{piece.x0, piece.y0, piece.x1, overlap.y0},
                               {piece.x0, overlap.y1, piece.x1, piece.y1},
                               {piece.x0, overlap.y0, overlap.x0, overlap.y1},
                               {overlap.x1, overlap.y0, piece.x1, overlap.y1}};
    for (const DeviceBox& part : parts)
        if (!part.empty()) out.push_back(part);
}

// Pieces of `box` that no cover hides; nullopt when they grow too many to be worth it.
std::optional<std::vector<DeviceBox>> uncovered(const DeviceBox& box, const std::vector<DeviceBox>& covers) {
    constexpr std::size_t most_pieces = 32;
    std::vector<DeviceBox> pieces{box}, next;
    for (const DeviceBox& cover : covers) {
        next.clear();
        for (const DeviceBox& piece : pieces) subtract(piece, cover, next);
        pieces.swap(next);
        if (pieces.empty()) break;
        if (pieces.size() > most_pieces) return std::nullopt;
    }
    return pieces;
}

struct Playback {
    enum class Fill : uint8_t { Whole, Skip, Pieces };
    std::vector<Fill> fill;  // per command
    std::vector<std::vector<DeviceBox>> pieces;  // per command, for Fill::Pieces
    std::vector<DeviceBox> covers;  // every cover, for a clear before the first command
};

Playback plan(const Scene& scene, const cairo_matrix_t& base) {
    const auto commands = scene.commands();
    Playback out;
    out.fill.assign(commands.size(), Playback::Fill::Whole);
    out.pieces.resize(commands.size());
    // The clip each command draws under: its device box, or none when it is not a rectangle.
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<std::optional<DeviceBox>> clip_of(commands.size());
    std::vector<std::optional<DeviceBox>> stack{DeviceBox{-inf, -inf, inf, inf}};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        clip_of[i] = stack.back();
        if (const auto* c = std::get_if<PushClipCmd>(&commands[i])) {
            std::optional<DeviceBox> box;
            if (stack.back() && invertible(c->transform))
                if (auto b = device_box(base, c->transform, c->path)) box = intersect(*stack.back(), *b);
            stack.push_back(box);
        } else if (std::holds_alternative<PopClipCmd>(commands[i]) && stack.size() > 1) {
            stack.pop_back();
        }
    }
    constexpr std::size_t most_covers = 64;
    for (std::size_t i = commands.size(); i-- > 0;) {
        const auto* f = std::get_if<FillCmd>(&commands[i]);
        if (!f || !(f->brush.a >= 1.0f) || !invertible(f->transform)) continue;
        const auto box = device_box(base, f->transform, f->path);
        if (!box) continue;
        if (auto pieces = uncovered(*box, out.covers)) {
            if (pieces->empty()) out.fill[i] = Playback::Fill::Skip;
            else if (pieces->size() > 1 || (*pieces)[0] != *box) {
                out.fill[i] = Playback::Fill::Pieces;
                out.pieces[i] = std::move(*pieces);
            }
        }
        if (clip_of[i] && out.covers.size() < most_covers) {
            const DeviceBox cover = inner_pixels(intersect(*box, *clip_of[i]));
            if (!cover.empty()) out.covers.push_back(cover);
        }
    }
    return out;
}

void play(const Scene& scene, cairo_t* cr, const text::TextRenderer& renderer, const Playback& playback) {
    cairo_save(cr);
    cairo_matrix_t base;
    cairo_get_matrix(cr, &base);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    std::size_t open = 0;
    const auto commands = scene.commands();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& command = commands[i];
        if (const auto* f = std::get_if<FillCmd>(&command)) {
            if (!invertible(f->transform) || f->path.empty() || !finite(f->path)) continue;
            if (playback.fill[i] == Playback::Fill::Skip) continue;
            set_brush(cr, f->brush);
            if (playback.fill[i] == Playback::Fill::Pieces) {
                cairo_identity_matrix(cr);
                cairo_new_path(cr);
                for (const DeviceBox& b : playback.pieces[i]) cairo_rectangle(cr, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
            } else {
                set_matrix(cr, base, f->transform);
                append_path(cr, f->path);
            }
            cairo_fill(cr);
        } else if (const auto* s = std::get_if<StrokeCmd>(&command)) {
            if (!invertible(s->transform) || s->path.empty() || !finite(s->path)) continue;
            if (!(s->style.width > 0) || !std::isfinite(s->style.width)) continue;
            set_matrix(cr, base, s->transform);
            append_path(cr, s->path);
            set_brush(cr, s->brush);
            cairo_set_line_width(cr, s->style.width);
            cairo_set_line_join(cr, to_cairo(s->style.join));
            cairo_set_line_cap(cr, to_cairo(s->style.cap));
            cairo_stroke(cr);
        } else if (const auto* c = std::get_if<PushClipCmd>(&command)) {
            cairo_save(cr);
            ++open;
            set_matrix(cr, base, c->transform);
            if (invertible(c->transform) && finite(c->path)) {
                append_path(cr, c->path);
            } else {
                cairo_new_path(cr);  // a degenerate clip hides everything inside it
            }
            cairo_clip(cr);
        } else if (std::holds_alternative<PopClipCmd>(command)) {
            if (open == 0) continue;
            cairo_restore(cr);
            --open;
        } else if (const auto* t = std::get_if<TextCmd>(&command)) {
            if (!invertible(t->transform) || t->text.empty()) continue;
            auto shaped = t->shaped ? t->shaped : renderer.shape(t->text, t->style, t->wrap_width);
            set_matrix(cr, base, t->transform);
            set_brush(cr, t->brush);
            renderer.paint(cr, *shaped);
        }
    }
    while (open-- > 0) cairo_restore(cr);
    cairo_restore(cr);
}

}  // namespace

void render_cairo(const Scene& scene, cairo_t* cr, const text::TextRenderer& renderer) {
    cairo_matrix_t base;
    cairo_get_matrix(cr, &base);
    play(scene, cr, renderer, plan(scene, base));
}

void render_surface(const Scene& scene, cairo_surface_t* surface, const text::TextRenderer& renderer, double scale,
                    Color clear) {
    cairo_t* cr = cairo_create(surface);
    if (scale > 0 && std::isfinite(scale)) cairo_scale(cr, scale, scale);
    cairo_matrix_t base;
    cairo_get_matrix(cr, &base);
    const Playback playback = plan(scene, base);
    // The clear, too, only where the scene leaves pixels uncovered.
    const double w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const DeviceBox whole{0, 0, w > 0 ? w : std::numeric_limits<double>::infinity(),
                          h > 0 ? h : std::numeric_limits<double>::infinity()};
    const auto pieces = whole.x1 < std::numeric_limits<double>::infinity() &&
                                whole.y1 < std::numeric_limits<double>::infinity()
                            ? uncovered(whole, playback.covers)
                            : std::nullopt;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, clear.r, clear.g, clear.b, clear.a);
    if (!pieces) {
        cairo_paint(cr);
    } else if (!pieces->empty()) {
        for (const DeviceBox& b : *pieces) cairo_rectangle(cr, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    play(scene, cr, renderer, playback);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

void render_regions_into(const Scene& scene, const text::TextRenderer& renderer, void* pixels, int width_px,
                         int height_px, int stride_bytes, double scale, Color clear,
                         std::span<const PixelRect> regions) {
    if (!pixels || width_px <= 0 || height_px <= 0 || regions.empty()) return;
    cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32,
                                                             width_px, height_px, stride_bytes);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    cairo_t* cr = cairo_create(s);
    // Whole-pixel rectangles: the clip cuts no pixel in part, so inside it the pixels are exactly
    // those of the whole frame.
    cairo_new_path(cr);
    for (const PixelRect& r : regions)
        if (!r.empty()) cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    cairo_clip(cr);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, clear.r, clear.g, clear.b, clear.a);
    cairo_paint(cr);
    cairo_restore(cr);
    if (scale > 0 && std::isfinite(scale)) cairo_scale(cr, scale, scale);
    cairo_matrix_t base;
    cairo_get_matrix(cr, &base);
    play(scene, cr, renderer, plan(scene, base));
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
}

void render_into(const Scene& scene, const text::TextRenderer& renderer, void* pixels, int width_px, int height_px,
                 int stride_bytes, double scale, Color clear) {
    if (!pixels || width_px <= 0 || height_px <= 0) return;
    cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32,
                                                             width_px, height_px, stride_bytes);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) render_surface(scene, s, renderer, scale, clear);
    cairo_surface_destroy(s);
}

Image render_image(const Scene& scene, const text::TextRenderer& renderer, int width_px, int height_px, double scale,
                   Color clear) {
    Image img;
    if (width_px <= 0 || height_px <= 0) return img;
    img.width = width_px;
    img.height = height_px;
    img.pixels.assign(static_cast<std::size_t>(width_px) * height_px, 0);
    render_into(scene, renderer, img.pixels.data(), width_px, height_px, width_px * 4, scale, clear);
    return img;
}

std::expected<void, std::string> Image::write_png(const std::filesystem::path& path) const {
    if (width <= 0 || height <= 0) return std::unexpected(std::string("empty image"));
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels.data())),
                                            CAIRO_FORMAT_ARGB32, width, height, width * 4);
    // Written beside the target and renamed, so a failed write never leaves half a PNG behind.
    auto partial = path;
    partial += ".part";
    cairo_status_t st = cairo_surface_status(s);
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_write_to_png(s, partial.c_str());
    cairo_surface_destroy(s);
    std::error_code ec;
    if (st != CAIRO_STATUS_SUCCESS) {
        std::filesystem::remove(partial, ec);
        return std::unexpected(std::string(cairo_status_to_string(st)));
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::string message = ec.message();
        std::filesystem::remove(partial, ec);
        return std::unexpected(std::move(message));
    }
    return {};
}

std::expected<void, std::string> write_png(const Scene& scene, const text::TextRenderer& renderer, int width_px,
                                           int height_px, double scale, const std::filesystem::path& path,
                                           Color clear) {
    if (width_px <= 0 || height_px <= 0) return std::unexpected(std::string("empty image"));
    return render_image(scene, renderer, width_px, height_px, scale, clear).write_png(path);
}

}  // namespace vesk_ui::scene
