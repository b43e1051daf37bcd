// What changed between two frames, found from their scenes: each command is told apart by what it
// draws and under which clips, and the boxes of the commands only one frame has are what must be
// drawn again. A scroll repaints its pane, a hover its control, an unchanged frame nothing.
#include "vesk_ui/scene.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "vesk_ui/text.hpp"

namespace vesk_ui::scene {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct Box {
    double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    bool empty() const { return !(x1 > x0 && y1 > y0); }
    void add(double x, double y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
};

Box intersect(const Box& a, const Box& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The device box of a logical rectangle drawn through `transform` at `scale`.
Box device(const Affine& transform, const Rect& r, double scale) {
    Box box;
    for (const Point p : {Point{r.x0, r.y0}, Point{r.x1, r.y0}, Point{r.x0, r.y1}, Point{r.x1, r.y1}}) {
        const double x = transform.xx * p.x + transform.xy * p.y + transform.x0;
        const double y = transform.yx * p.x + transform.yy * p.y + transform.y0;
        box.add(x * scale, y * scale);
    }
    return box;
}

Rect grown(const Rect& r, double by) { return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by}; }

// FNV-1a over the bytes of each field in turn.
struct Hasher {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    }
    template <class T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
    void affine(const Affine& a) {
        for (double d : {a.xx, a.yx, a.xy, a.yy, a.x0, a.y0}) value(d);
    }
    void color(const Brush& c) {
        for (float f : {c.r, c.g, c.b, c.a}) value(f);
    }
    void path(const Path& path) {
        for (const PathEl& el : path.elements()) {
            value(el.verb);
            for (const Point& p : el.p) {
                value(p.x);
                value(p.y);
            }
        }
    }
    void style(const text::TextStyle& s) {
        value(s.size);
        value(s.weight);
        value(s.family);
        value(s.line_height);
    }
};

// What one command draws and where, as far as the frame's pixels are concerned.
struct Drawn {
    std::uint64_t key = 0;
    Box box;  // device pixels, within its clips
};

// Ink of text may pass its layout box a little (accents, italics, antialiasing).
constexpr double text_ink_margin = 3;
// Antialiasing of fills and strokes.
constexpr double edge_margin = 1;

std::vector<Drawn> drawn_of(const Scene& scene, const text::TextRenderer& renderer, double scale) {
    std::vector<Drawn> out;
    out.reserve(scene.commands().size());
    struct Clip {
        Box box;
        std::uint64_t key;
    };
    std::vector<Clip> clips{{Box{-inf, -inf, inf, inf}, 0}};
    for (const Command& command : scene.commands()) {
        Hasher h;
        h.value(clips.back().key);
        h.value(command.index());
        Box box;
        if (const auto* f = std::get_if<FillCmd>(&command)) {
            h.affine(f->transform);
            h.color(f->brush);
            h.path(f->path);
            if (!f->path.empty()) box = device(f->transform, grown(f->path.bounds(), edge_margin / scale), scale);
        } else if (const auto* s = std::get_if<StrokeCmd>(&command)) {
            h.affine(s->transform);
            h.color(s->brush);
            h.path(s->path);
            h.value(s->style.width);
            h.value(s->style.join);
            h.value(s->style.cap);
            // A miter join may reach out several widths.
            const double reach = s->style.width * (s->style.join == Join::Miter ? 5 : 1) + edge_margin / scale;
            if (!s->path.empty()) box = device(s->transform, grown(s->path.bounds(), reach), scale);
        } else if (const auto* c = std::get_if<PushClipCmd>(&command)) {
            h.affine(c->transform);
            h.path(c->path);
            const Box clip = c->path.empty() ? Box{} : device(c->transform, c->path.bounds(), scale);
            clips.push_back({intersect(clips.back().box, clip), h.h});
            continue;
        } else if (std::holds_alternative<PopClipCmd>(command)) {
            if (clips.size() > 1) clips.pop_back();
            continue;
        } else if (const auto* t = std::get_if<TextCmd>(&command)) {
            h.affine(t->transform);
            h.color(t->brush);
            h.style(t->style);
            h.value(t->wrap_width);
            h.bytes(t->text.data(), t->text.size());
            if (!t->text.empty()) {
                const text::TextExtent e = renderer.measure_styled(t->text, t->style, t->wrap_width);
                const double w = std::max(e.width, t->wrap_width);
                box = device(t->transform, grown({0, 0, w, e.height}, text_ink_margin + t->style.size * 0.25), scale);
            }
        }
        box = intersect(box, clips.back().box);
        if (!box.empty()) out.push_back({h.h, box});
    }
    return out;
}

PixelRect pixels_of(const Box& b, int width_px, int height_px) {
    auto clamp = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(hi))); };
    return {clamp(std::floor(b.x0) - 1, width_px), clamp(std::floor(b.y0) - 1, height_px),
            clamp(std::ceil(b.x1) + 1, width_px), clamp(std::ceil(b.y1) + 1, height_px)};
}

bool touch(const PixelRect& a, const PixelRect& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

PixelRect joined(const PixelRect& a, const PixelRect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

long long area(const PixelRect& r) { return static_cast<long long>(r.x1 - r.x0) * (r.y1 - r.y0); }

// Overlapping or touching rectangles become their joint box, until none touch; too many are one.
std::vector<PixelRect> merged(std::vector<PixelRect> rects) {
    constexpr std::size_t most_rects = 16;
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j)
                if (touch(rects[i], rects[j])) {
                    rects[i] = joined(rects[i], rects[j]);
                    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
                    again = true;
                    --j;
                }
    }
    if (rects.size() > most_rects) {
        PixelRect all = rects.front();
        for (const PixelRect& r : rects) all = joined(all, r);
        return {all};
    }
    return rects;
}

}  // namespace

std::vector<PixelRect> changed_regions(const Scene& before, const Scene& after, const text::TextRenderer& renderer,
                                       int width_px, int height_px, double scale) {
    if (width_px <= 0 || height_px <= 0) return {};
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const std::vector<Drawn> old_drawn = drawn_of(before, renderer, scale);
    const std::vector<Drawn> new_drawn = drawn_of(after, renderer, scale);
    // Commands both frames draw the same, counted; the rest of either frame is what changed.
    std::unordered_map<std::uint64_t, long> unmatched;
    for (const Drawn& d : old_drawn) ++unmatched[d.key];
    std::vector<PixelRect> rects;
    for (const Drawn& d : new_drawn) {
        auto it = unmatched.find(d.key);
        if (it != unmatched.end() && it->second > 0) --it->second;
        else rects.push_back(pixels_of(d.box, width_px, height_px));
    }
    for (const Drawn& d : old_drawn) {
        auto it = unmatched.find(d.key);
        if (it == unmatched.end() || it->second <= 0) continue;
        --it->second;
        rects.push_back(pixels_of(d.box, width_px, height_px));
    }
    std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
    if (rects.empty()) return {};
    rects = merged(std::move(rects));
    long long total = 0;
    for (const PixelRect& r : rects) total += area(r);
    // Most of the frame: one rectangle is drawn as fast and presented in one piece.
    if (total * 10 > static_cast<long long>(width_px) * height_px * 8) return {{0, 0, width_px, height_px}};
    return rects;
}

}  // namespace vesk_ui::scene
