// What changed between two frames, found from their scenes: each command is told apart by what it
// draws and under which clips, and the boxes of the commands only one frame has are what must be
// drawn again. A scroll repaints its pane, a hover its control, an unchanged frame nothing.
#include "vesk_ui/scene_damage.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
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

// Touching rectangles become their joint box where that draws little more than the two; too many
// are one.
std::vector<PixelRect> merged(std::vector<PixelRect> rects) {
    constexpr std::size_t most_rects = 64;
    auto worth_joining = [](const PixelRect& a, const PixelRect& b) {
        return touch(a, b) && area(joined(a, b)) * 4 <= (area(a) + area(b)) * 5;
    };
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j)
                if (worth_joining(rects[i], rects[j])) {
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


// ---- a pane that moved ---------------------------------------------------------------------------

namespace {

// Device coordinates to 1/1024 pixel: two frames that put a thing at the same place by different
// sums of the same numbers agree.
std::int64_t quantized(double device) { return std::llround(device * 1024); }

// What a command draws in device space, moved down by `dy` device pixels.
std::uint64_t placed_key(const Command& command, std::uint64_t clip_key, double scale, double dy) {
    Hasher h;
    h.value(clip_key);
    h.value(command.index());
    auto point = [&](const Affine& t, Point p) {
        h.value(quantized((t.xx * p.x + t.xy * p.y + t.x0) * scale));
        h.value(quantized((t.yx * p.x + t.yy * p.y + t.y0) * scale + dy));
    };
    auto linear = [&](const Affine& t) {
        for (double d : {t.xx, t.yx, t.xy, t.yy}) h.value(d);
    };
    auto path = [&](const Affine& t, const Path& p) {
        for (const PathEl& el : p.elements()) {
            h.value(el.verb);
            const int used = el.verb == PathEl::Verb::CubicTo ? 3 : el.verb == PathEl::Verb::Close ? 0 : 1;
            for (int i = 0; i < used; ++i) point(t, el.p[i]);
        }
    };
    if (const auto* f = std::get_if<FillCmd>(&command)) {
        h.color(f->brush);
        path(f->transform, f->path);
    } else if (const auto* s = std::get_if<StrokeCmd>(&command)) {
        h.color(s->brush);
        linear(s->transform);
        path(s->transform, s->path);
        h.value(s->style.width);
        h.value(s->style.join);
        h.value(s->style.cap);
    } else if (const auto* c = std::get_if<PushClipCmd>(&command)) {
        path(c->transform, c->path);
    } else if (const auto* t = std::get_if<TextCmd>(&command)) {
        h.color(t->brush);
        linear(t->transform);
        point(t->transform, {0, 0});
        h.style(t->style);
        h.value(t->wrap_width);
        h.bytes(t->text.data(), t->text.size());
    }
    return h.h;
}

bool is_rectangle(const Path& path) {
    const auto els = path.elements();
    if (els.size() != 5 || els[0].verb != PathEl::Verb::MoveTo || els[4].verb != PathEl::Verb::Close) return false;
    for (std::size_t i = 1; i < 4; ++i)
        if (els[i].verb != PathEl::Verb::LineTo) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point a = els[i].p[0], b = els[(i + 1) % 4].p[0];
        if (a.x != b.x && a.y != b.y) return false;
    }
    return true;
}

struct Placed {
    std::size_t index = 0;  // in the scene
    std::uint64_t key = 0;
    Box box;  // device, within its clips, not moved
    bool drawn = false;  // not a clip command
    bool covers_whole = false;  // a plain rectangle fill: one colour over its box
    bool opaque = false;
};

// Every command of the scene with its key; those inside the clip pushed at `pane` (its push and
// pop excluded) as if moved down by `dy`.
std::vector<Placed> placed_of(const Scene& scene, const text::TextRenderer& renderer, double scale,
                              std::size_t pane, std::size_t pane_end, double dy, const Box& pane_box = {}) {
    const auto commands = scene.commands();
    std::vector<Placed> out(commands.size());
    struct Clip {
        Box box;
        std::uint64_t key;
    };
    std::vector<Clip> clips{{Box{-inf, -inf, inf, inf}, 0}};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& command = commands[i];
        double d = i > pane && i < pane_end ? dy : 0;
        Placed& p = out[i];
        p.index = i;
        if (const auto* c = std::get_if<PushClipCmd>(&command)) {
            const Box clip = c->path.empty() ? Box{} : device(c->transform, c->path.bounds(), scale);
            // A clip inside the pane as tall as it cuts nothing the move brings in: it stays.
            if (clip.y0 <= pane_box.y0 && clip.y1 >= pane_box.y1) d = 0;
            p.key = placed_key(command, clips.back().key, scale, d);
            p.box = intersect(clips.back().box, clip);
            clips.push_back({p.box, p.key});
            continue;
        }
        p.key = placed_key(command, clips.back().key, scale, d);
        if (std::holds_alternative<PopClipCmd>(command)) {
            if (clips.size() > 1) clips.pop_back();
            continue;
        }
        p.drawn = true;
        Box box;
        if (const auto* f = std::get_if<FillCmd>(&command)) {
            if (!f->path.empty()) box = device(f->transform, grown(f->path.bounds(), edge_margin / scale), scale);
            p.covers_whole = is_rectangle(f->path) && f->transform.xy == 0 && f->transform.yx == 0;
            p.opaque = f->brush.a >= 1.0f;
            if (p.covers_whole) {
                const Box exact = device(f->transform, f->path.bounds(), scale);
                p.box = intersect(exact, clips.back().box);
                continue;
            }
        } else if (const auto* s = std::get_if<StrokeCmd>(&command)) {
            const double reach = s->style.width * (s->style.join == Join::Miter ? 5 : 1) + edge_margin / scale;
            if (!s->path.empty()) box = device(s->transform, grown(s->path.bounds(), reach), scale);
        } else if (const auto* t = std::get_if<TextCmd>(&command)) {
            if (!t->text.empty()) {
                const text::TextExtent e = renderer.measure_styled(t->text, t->style, t->wrap_width);
                const double w = std::max(e.width, t->wrap_width);
                box = device(t->transform, grown({0, 0, w, e.height}, text_ink_margin + t->style.size * 0.25), scale);
            }
        }
        p.box = intersect(box, clips.back().box);
    }
    return out;
}

// The index of the pop that closes the clip pushed at `push`.
std::size_t closing_pop(const Scene& scene, std::size_t push) {
    const auto commands = scene.commands();
    int depth = 0;
    for (std::size_t i = push; i < commands.size(); ++i) {
        if (std::holds_alternative<PushClipCmd>(commands[i])) ++depth;
        else if (std::holds_alternative<PopClipCmd>(commands[i]) && --depth == 0) return i;
    }
    return commands.size();
}

bool overlaps(const Box& a, const Box& b) { return !intersect(a, b).empty(); }
bool contains(const Box& outer, const Box& inner) {
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}
bool whole_pixels(const Box& b) {
    for (double v : {b.x0, b.y0, b.x1, b.y1})
        if (std::abs(v - std::round(v)) > 1e-6) return false;
    return true;
}
Box moved(Box b, double dy) {
    b.y0 += dy;
    b.y1 += dy;
    return b;
}

// The most common vertical move of the texts of a pane, in whole device pixels; 0 for none.
int pane_move(const Scene& before, std::size_t old_push, std::size_t old_pop, const Scene& after,
              std::size_t new_push, std::size_t new_pop, double scale) {
    std::unordered_map<std::uint64_t, std::vector<double>> old_at;
    auto text_key = [](const TextCmd& t) {
        Hasher h;
        h.bytes(t.text.data(), t.text.size());
        h.value(quantized(t.transform.x0));
        h.style(t.style);
        return h.h;
    };
    for (std::size_t i = old_push + 1; i < old_pop; ++i)
        if (const auto* t = std::get_if<TextCmd>(&before.commands()[i]))
            old_at[text_key(*t)].push_back(t->transform.y0 * scale);
    std::unordered_map<std::int64_t, int> votes;
    for (std::size_t i = new_push + 1; i < new_pop; ++i)
        if (const auto* t = std::get_if<TextCmd>(&after.commands()[i]))
            if (auto it = old_at.find(text_key(*t)); it != old_at.end())
                for (double y : it->second) {
                    const double d = t->transform.y0 * scale - y;
                    if (std::abs(d - std::round(d)) < 1e-6 && std::llround(d) != 0) ++votes[std::llround(d)];
                }
    std::int64_t best = 0;
    int most = 2;  // a few texts must agree
    for (auto [d, n] : votes)
        if (n > most) best = d, most = n;
    return static_cast<int>(best);
}

// The pane moved by `dy`: what must be drawn around the moved pixels for the frame's pixels.
std::vector<PixelRect> around_move(const std::vector<Placed>& old_moved,
                                                  const std::vector<Placed>& old_still,
                                                  const std::vector<Placed>& now, std::size_t old_push,
                                                  std::size_t old_pop, std::size_t new_push, std::size_t new_pop,
                                                  const Box& pane, int dy, int width_px, int height_px) {
    std::vector<PixelRect> rects;
    auto add = [&](const Box& b) {
        const Box in = intersect(b, pane);
        if (!in.empty()) rects.push_back(pixels_of(in, width_px, height_px));
    };
    // What is drawn over the pane, or under it where it shows through, did not move with it: it
    // is drawn again (uniform fills under the whole pane look the same moved).
    auto outside = [&](const std::vector<Placed>& all, std::size_t push, std::size_t pop) {
        // What an opaque fill over the whole pane hides before the pane is drawn does not count.
        std::size_t floor = 0;
        for (std::size_t i = 0; i < push; ++i)
            if (all[i].opaque && all[i].covers_whole && contains(all[i].box, pane)) floor = i;
        for (const Placed& p : all) {
            if (p.index < floor || !p.drawn || (p.index > push && p.index < pop) || !overlaps(p.box, pane)) continue;
            if (p.index < push && p.covers_whole && contains(p.box, pane)) continue;
            add(p.box);
        }
    };
    outside(old_still, old_push, old_pop);
    outside(now, new_push, new_pop);
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_moved, by_still;
    for (std::size_t i = old_push + 1; i < old_pop; ++i)
        if (old_moved[i].drawn) {
            by_moved[old_moved[i].key].push_back(i);
            by_still[old_still[i].key].push_back(i);
        }
    std::vector<bool> used(old_moved.size(), false);
    auto take = [&](std::unordered_map<std::uint64_t, std::vector<std::size_t>>& from, std::uint64_t key) {
        auto it = from.find(key);
        if (it == from.end()) return false;
        auto& list = it->second;
        while (!list.empty() && used[list.back()]) list.pop_back();
        if (list.empty()) return false;
        used[list.back()] = true;
        list.pop_back();
        return true;
    };
    for (std::size_t i = new_push + 1; i < new_pop; ++i) {
        const Placed& p = now[i];
        if (!p.drawn) continue;
        if (take(by_moved, p.key)) continue;  // its pixels moved with the pane
        if (take(by_still, p.key)) {
            // It stayed where it was: right where it is unless uniform over the whole pane.
            if (p.covers_whole && contains(p.box, pane)) continue;
            add(p.box);
            add(moved(p.box, dy));
            continue;
        }
        add(p.box);  // new in this frame
    }
    for (std::size_t i = old_push + 1; i < old_pop; ++i)
        if (old_moved[i].drawn && !used[i]) add(moved(old_still[i].box, dy));  // gone, where it was moved to
    // What comes into view at the edge the pane moved away from.
    add(dy > 0 ? Box{pane.x0, pane.y0, pane.x1, pane.y0 + dy} : Box{pane.x0, pane.y1 + dy, pane.x1, pane.y1});
    return rects;
}

}  // namespace

FrameChange frame_change(const Scene& before, const Scene& after, const text::TextRenderer& renderer, int width_px,
                         int height_px, double scale) {
    FrameChange change;
    change.regions = changed_regions(before, after, renderer, width_px, height_px, scale);
    if (change.regions.empty()) return change;
    if (!(scale > 0) || !std::isfinite(scale)) return change;
    const double frame_area = static_cast<double>(width_px) * height_px;
    auto area_of = [](const std::vector<PixelRect>& rs) {
        double a = 0;
        for (const auto& r : rs) a += static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0);
        return a;
    };
    // Only worth it where much is drawn again.
    if (area_of(change.regions) < frame_area * 0.25) return change;

    const std::vector<Placed> old_still = placed_of(before, renderer, scale, 0, 0, 0);
    const std::vector<Placed> now = placed_of(after, renderer, scale, 0, 0, 0);
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> old_clips;
    for (const Placed& p : old_still)
        if (std::holds_alternative<PushClipCmd>(before.commands()[p.index])) old_clips[p.key].push_back(p.index);
    // The largest pane both frames clip the same way.
    std::optional<std::pair<std::size_t, std::size_t>> best;
    double best_area = frame_area * 0.2;
    for (const Placed& p : now) {
        if (!std::holds_alternative<PushClipCmd>(after.commands()[p.index])) continue;
        auto it = old_clips.find(p.key);
        if (it == old_clips.end() || it->second.size() != 1 || p.box.empty()) continue;
        const double a = (p.box.x1 - p.box.x0) * (p.box.y1 - p.box.y0);
        if (a > best_area) best = {it->second.front(), p.index}, best_area = a;
    }
    if (!best) return change;
    const auto [old_push, new_push] = *best;
    const std::size_t old_pop = closing_pop(before, old_push), new_pop = closing_pop(after, new_push);
    // The whole pixels of the pane move; those its edges cut are drawn.
    const Box clip = now[new_push].box;
    const Box pane{std::ceil(clip.x0), std::ceil(clip.y0), std::floor(clip.x1), std::floor(clip.y1)};
    if (pane.empty()) return change;
    const int dy = pane_move(before, old_push, old_pop, after, new_push, new_pop, scale);
    if (dy == 0 || std::abs(dy) >= pane.y1 - pane.y0) return change;
    const std::vector<Placed> old_moved = placed_of(before, renderer, scale, old_push, old_pop, dy, clip);
    std::vector<PixelRect> inside = around_move(old_moved, old_still, now, old_push, old_pop, new_push, new_pop, pane,
                                                dy, width_px, height_px);

    // Beyond the pane, what changed as usual: the commands outside it, matched by what they draw.
    std::unordered_map<std::uint64_t, long> unmatched;
    for (const Placed& p : old_still)
        if (p.drawn && !(p.index > old_push && p.index < old_pop)) ++unmatched[p.key];
    std::vector<PixelRect> rects = std::move(inside);
    if (!whole_pixels(clip))
        for (const Box& edge : {Box{clip.x0, clip.y0, pane.x0, clip.y1}, Box{pane.x1, clip.y0, clip.x1, clip.y1},
                                Box{clip.x0, clip.y0, clip.x1, pane.y0}, Box{clip.x0, pane.y1, clip.x1, clip.y1}})
            if (edge.x1 > edge.x0 && edge.y1 > edge.y0) rects.push_back(pixels_of(edge, width_px, height_px));
    auto outside_box = [&](const Box& b) {
        if (!b.empty()) rects.push_back(pixels_of(b, width_px, height_px));
    };
    for (const Placed& p : now) {
        if (!p.drawn || (p.index > new_push && p.index < new_pop)) continue;
        auto it = unmatched.find(p.key);
        if (it != unmatched.end() && it->second > 0) --it->second;
        else outside_box(p.box);
    }
    for (const Placed& p : old_still) {
        if (!p.drawn || (p.index > old_push && p.index < old_pop)) continue;
        auto it = unmatched.find(p.key);
        if (it == unmatched.end() || it->second <= 0) continue;
        --it->second;
        outside_box(p.box);
    }
    std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
    rects = merged(std::move(rects));
    if (area_of(rects) >= area_of(change.regions) * 0.8) return change;
    // The pane's own edges are whole pixels.
    change.shifts = {{{static_cast<int>(pane.x0), static_cast<int>(pane.y0), static_cast<int>(pane.x1),
                       static_cast<int>(pane.y1)},
                      dy}};
    change.regions = std::move(rects);
    return change;
}

void apply_shift(void* pixels, int width_px, int height_px, int stride_bytes, const PixelShift& shift) {
    const PixelRect b{std::clamp(shift.box.x0, 0, width_px), std::clamp(shift.box.y0, 0, height_px),
                      std::clamp(shift.box.x1, 0, width_px), std::clamp(shift.box.y1, 0, height_px)};
    if (b.empty() || shift.dy == 0 || std::abs(shift.dy) >= b.y1 - b.y0) return;
    auto* base = static_cast<unsigned char*>(pixels);
    const std::size_t bytes = static_cast<std::size_t>(b.x1 - b.x0) * 4;
    auto row = [&](int y) { return base + static_cast<std::ptrdiff_t>(y) * stride_bytes + b.x0 * 4; };
    if (shift.dy < 0)
        for (int y = b.y0; y < b.y1 + shift.dy; ++y) std::memmove(row(y), row(y - shift.dy), bytes);
    else
        for (int y = b.y1 - 1; y >= b.y0 + shift.dy; --y) std::memmove(row(y), row(y - shift.dy), bytes);
}

}  // namespace vesk_ui::scene
