#include "vesk_ui/text.hpp"

#include "vesk_format/utf8.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <spdlog/spdlog.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_LEAK_CHECKED 1
#endif
#endif
#ifdef VESK_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace vesk_ui::text {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::size_t cache_generation_size = 2048;

// Text handed to Pango must be valid UTF-8 without NUL; replace offending bytes with U+FFFD. A
// bidirectional formatting character is shown as U+FFFD too: applied, it would make one name
// read as another.
std::string sanitized(std::string_view text) {
    std::string out = vesk_format::utf8::bidi_format_shown(vesk_format::utf8::lossy(text));
    for (std::size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at))
        out.replace(at, 1, vesk_format::utf8::replacement);
    return out;
}

bool needs_sanitizing(std::string_view text) {
    return text.find('\0') != std::string_view::npos || !vesk_format::utf8::is_valid(text) ||
           vesk_format::utf8::has_bidi_format(text);
}

PangoWeight pango_weight(uint8_t weight) {
    switch (weight) {
    case 0: return PANGO_WEIGHT_NORMAL;
    case 1: return PANGO_WEIGHT_MEDIUM;
    case 2: return PANGO_WEIGHT_SEMIBOLD;
    default: return PANGO_WEIGHT_BOLD;
    }
}

struct Key {
    std::string text;
    TextStyle style;
    double extra;  // wrap width for layouts, max width for elisions
};
struct KeyView {
    std::string_view text;
    TextStyle style;
    double extra;
};

struct KeyHash {
    using is_transparent = void;
    static std::size_t mix(std::size_t h, std::size_t v) {
        return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
    std::size_t operator()(const KeyView& k) const {
        std::size_t h = std::hash<std::string_view>{}(k.text);
        h = mix(h, std::hash<float>{}(k.style.size));
        h = mix(h, (std::size_t(k.style.weight) << 8) | std::size_t(k.style.family));
        h = mix(h, std::hash<float>{}(k.style.line_height));
        h = mix(h, std::hash<double>{}(k.extra));
        return h;
    }
    std::size_t operator()(const Key& k) const { return (*this)(KeyView{k.text, k.style, k.extra}); }
};
struct KeyEq {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.text, k.style, k.extra}; }
    static KeyView view(const KeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        KeyView x = view(a), y = view(b);
        return x.text == y.text && x.style == y.style && x.extra == y.extra;
    }
};

// Two generations: entries used in the last ~cache_generation_size insertions survive, so a
// frame that draws the same texts as the previous one lays nothing out again.
template <class V>
class GenerationCache {
public:
    const V* find(const KeyView& key) {
        if (auto it = current_.find(key); it != current_.end()) return &it->second;
        if (auto it = previous_.find(key); it != previous_.end()) {
            auto node = previous_.extract(it);
            return &insert_node(std::move(node))->second;
        }
        return nullptr;
    }
    const V& insert(const KeyView& key, V value) {
        rotate_if_full();
        return current_.emplace(Key{std::string(key.text), key.style, key.extra}, std::move(value)).first->second;
    }
    std::size_t size() const { return current_.size() + previous_.size(); }
    void clear() {
        current_.clear();
        previous_.clear();
    }

private:
    using Map = std::unordered_map<Key, V, KeyHash, KeyEq>;
    void rotate_if_full() {
        if (current_.size() < cache_generation_size) return;
        previous_ = std::move(current_);
        current_ = Map{};
    }
    typename Map::iterator insert_node(typename Map::node_type node) {
        rotate_if_full();
        return current_.insert(std::move(node)).position;
    }
    Map current_, previous_;
};

}  // namespace

class ShapedText {
public:
    explicit ShapedText(PangoLayout* layout) : layout_(layout) {
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        extent_.width = logical.width / double(PANGO_SCALE);
        extent_.height = logical.height / double(PANGO_SCALE);
        extent_.baseline = pango_layout_get_baseline(layout_) / double(PANGO_SCALE);
        extent_.lines = pango_layout_get_line_count(layout_);
        if (PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, 0)) {
            PangoRectangle r;
            pango_layout_line_get_extents(line, nullptr, &r);
            extent_.ascent = -r.y / double(PANGO_SCALE);
            extent_.descent = (r.height + r.y) / double(PANGO_SCALE);
        }
    }
    ~ShapedText() {
        for (auto& run : runs_) cairo_scaled_font_destroy(run.font);
        g_object_unref(layout_);
    }
    ShapedText(const ShapedText&) = delete;
    ShapedText& operator=(const ShapedText&) = delete;

    PangoLayout* layout() const { return layout_; }
    const TextExtent& extent() const { return extent_; }

    // The layout's glyphs by font, placed, so that painting a text again goes straight to cairo
    // instead of walking the layout each frame; null for what only Pango can draw (missing
    // glyphs are drawn as boxes with the code inside).
    struct GlyphRun {
        cairo_scaled_font_t* font;
        std::vector<cairo_glyph_t> glyphs;
    };
    const std::vector<GlyphRun>* glyph_runs() const {
        if (!glyphs_built_) build_glyphs();
        return glyphs_usable_ ? &runs_ : nullptr;
    }

private:
    void build_glyphs() const {
        glyphs_built_ = true;
        glyphs_usable_ = true;
        PangoLayoutIter* it = pango_layout_get_iter(layout_);
        do {
            PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
            if (!run) continue;
            cairo_scaled_font_t* font =
                run->item->analysis.font ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font))
                                         : nullptr;
            if (!font || cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS || run->y_offset != 0) {
                glyphs_usable_ = false;
                break;
            }
            PangoRectangle logical;
            pango_layout_iter_get_run_extents(it, nullptr, &logical);
            const int baseline = pango_layout_iter_get_baseline(it);
            GlyphRun out{cairo_scaled_font_reference(font), {}};
            int x = logical.x;
            const PangoGlyphString* glyphs = run->glyphs;
            for (int i = 0; i < glyphs->num_glyphs; ++i) {
                const PangoGlyphInfo& g = glyphs->glyphs[i];
                if (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) glyphs_usable_ = false;
                if (g.glyph != PANGO_GLYPH_EMPTY)
                    out.glyphs.push_back({g.glyph, (x + g.geometry.x_offset) / double(PANGO_SCALE),
                                          (baseline + g.geometry.y_offset) / double(PANGO_SCALE)});
                x += g.geometry.width;
            }
            runs_.push_back(std::move(out));
        } while (glyphs_usable_ && pango_layout_iter_next_run(it));
        pango_layout_iter_free(it);
    }

    PangoLayout* layout_;
    TextExtent extent_;
    mutable bool glyphs_built_ = false, glyphs_usable_ = false;
    mutable std::vector<GlyphRun> runs_;
};

FontSet FontSet::debian_default() {
    FontSet set;
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/";
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"})
        set.files.push_back(std::filesystem::path(dejavu) / name);
    for (const char* symbola :
         {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
          "/usr/share/fonts/truetype/ancient-scripts/Symbola.ttf", "/usr/share/fonts/truetype/symbola/Symbola.ttf"}) {
        std::error_code ec;
        if (std::filesystem::exists(symbola, ec)) {
            set.files.emplace_back(symbola);
            break;
        }
    }
    // Chinese, Japanese and Korean text (file names, commit messages) that neither DejaVu nor
    // Symbola covers; the collection holds a proportional and a monospaced face.
    const char* cjk = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    std::error_code ec;
    if (std::filesystem::exists(cjk, ec)) set.files.emplace_back(cjk);
    set.sans = "DejaVu Sans,Symbola,WenQuanYi Micro Hei";
    set.mono = "DejaVu Sans Mono,Symbola,WenQuanYi Micro Hei Mono";
    return set;
}

namespace {

// fontconfig loads its default configuration once per process (Pango's start-up asks for it) and
// keeps it until exit, with a few allocations its parser loses. Under the leak checker it is
// loaded here, out of the checker's sight, so that everything fontconfig allocates for our own
// configuration stays in sight.
void load_default_configuration_unchecked() {
#ifdef VESK_LEAK_CHECKED
    static std::once_flag once;
    std::call_once(once, [] {
        __lsan::ScopedDisabler unchecked;
        FcInit();
    });
#endif
}

// Pango matches and sorts fonts on short threads of its own, each holding a reference to the font
// map and to our configuration until it ends. They are let end before the configuration goes, so
// that no part of it is left to a thread still running when the process exits. Bounded: a font
// map still held elsewhere (a shaped text kept past the renderer) only costs the wait.
void wait_for_font_threads(PangoFontMap* font_map) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_atomic_int_get(&G_OBJECT(font_map)->ref_count) > 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

struct TextRenderer::Impl {
    FcConfig* config = nullptr;
    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    std::string sans, mono;
    bool loaded = false;
    mutable GenerationCache<std::shared_ptr<const ShapedText>> layouts;
    mutable GenerationCache<std::string> elisions, head_elisions;
    mutable std::size_t hits = 0, misses = 0, shaped_bytes = 0;

    explicit Impl(const FontSet& fonts) : sans(fonts.sans), mono(fonts.mono) {
        load_default_configuration_unchecked();
        config = FcConfigCreate();
        for (const auto& file : fonts.files) {
            if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) loaded = true;
            else spdlog::warn("text: cannot load font file {}", file.string());
        }
        font_map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map), config);
        context = pango_font_map_create_context(font_map);
        // Fixed options: metrics and positions must not depend on the target or its scale.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(context, 96);
        pango_context_set_round_glyph_positions(context, FALSE);
        pango_context_set_language(context, pango_language_from_string("en-us"));
    }
    ~Impl() {
        // Cached layouts hold the context, and through it the font map: they go first.
        layouts.clear();
        elisions.clear();
        head_elisions.clear();
        if (context) g_object_unref(context);
        if (font_map) {
            wait_for_font_threads(font_map);
            // The font map holds a reference to the configuration that its own finalization
            // never drops; handing the configuration back through Pango's call releases it.
            pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map), nullptr);
            g_object_unref(font_map);
        }
        if (config) FcConfigDestroy(config);
    }

    PangoLayout* make_layout(std::string_view text, const TextStyle& style, double wrap) const {
        ++misses;  // every text shaped, whether it is kept in the cache or only measured
        shaped_bytes += text.size();
        PangoLayout* layout = pango_layout_new(context);
        PangoFontDescription* desc =
            pango_font_description_from_string((style.family == Family::Mono ? mono : sans).c_str());
        const double size = std::isfinite(style.size) && style.size > 0 ? style.size : 13.0;
        pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
        pango_font_description_set_weight(desc, pango_weight(style.weight));
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        if (wrap >= 0 && std::isfinite(wrap)) {
            // Pango treats width 0 as "no limit"; one Pango unit breaks at every opportunity.
            pango_layout_set_width(layout, std::max(1, int(std::lround(wrap * PANGO_SCALE))));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        if (style.line_height > 0 && std::isfinite(style.line_height))
            pango_layout_set_line_spacing(layout, style.line_height);
        if (needs_sanitizing(text)) {
            std::string clean = sanitized(text);
            pango_layout_set_text(layout, clean.data(), int(clean.size()));
        } else {
            pango_layout_set_text(layout, text.data(), int(text.size()));
        }
        return layout;
    }

    std::shared_ptr<const ShapedText> shape(std::string_view text, const TextStyle& style, double wrap) const {
        if (!(wrap >= 0) || !std::isfinite(wrap)) wrap = -1;
        KeyView key{text, style, wrap};
        if (const auto* found = layouts.find(key)) {
            ++hits;
            return *found;
        }
        return layouts.insert(key, std::make_shared<const ShapedText>(make_layout(text, style, wrap)));
    }

    double width_uncached(std::string_view text, const TextStyle& style) const {
        PangoLayout* layout = make_layout(text, style, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return logical.width / double(PANGO_SCALE);
    }

    std::string elide(std::string_view text, const TextStyle& style, double max, bool cut) const;
};

namespace {

// Byte offsets where a caret may stand (grapheme boundaries), 0 and the end included.
std::vector<std::size_t> stops_where(std::string_view text, bool words) {
    std::vector<std::size_t> out;
    if (text.empty() || needs_sanitizing(text)) {
        // Fall back to UTF-8 lead bytes for text Pango cannot segment.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!vesk_format::utf8::is_continuation(static_cast<unsigned char>(text[i]))) out.push_back(i);
        out.push_back(text.size());
        return out;
    }
    const glong chars = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(chars) + 1);
    pango_get_log_attrs(text.data(), int(text.size()), -1, pango_language_from_string("en-us"), attrs.data(),
                        int(attrs.size()));
    const char* p = text.data();
    for (glong i = 0; i <= chars; ++i) {
        const auto& a = attrs[static_cast<std::size_t>(i)];
        const bool stop = words ? (a.is_word_start || a.is_word_end) : a.is_cursor_position;
        if (stop || i == 0 || i == chars) out.push_back(static_cast<std::size_t>(p - text.data()));
        if (i < chars) p = g_utf8_next_char(p);
    }
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

std::string TextRenderer::Impl::elide(std::string_view text, const TextStyle& style, double max, bool cut) const {
    if (!(max >= 0)) max = 0;  // NaN and negatives: nothing fits
    // `cut`: the text is the head of a longer one, so it never stands whole.
    const auto full = cut ? std::make_shared<const ShapedText>(make_layout(text, style, -1)) : shape(text, style, -1);
    if (!cut && full->extent().width <= max) return std::string(text);
    const double dots = shape(ellipsis, style, -1)->extent().width;
    if (dots > max) return {};
    // Candidates end strictly before the end of the text, so a cut head never splits a grapheme.
    const std::vector<std::size_t> stops = stops_where(text, false);
    // First guess from the caret positions in the layout, then confirm by measuring.
    std::size_t k = 0;
    if (!needs_sanitizing(text)) {
        PangoLayout* layout = full->layout();
        for (std::size_t i = 1; i + 1 < stops.size(); ++i) {
            PangoRectangle pos;
            pango_layout_index_to_pos(layout, int(stops[i]), &pos);
            if (pos.x / double(PANGO_SCALE) + dots <= max) k = i;
            else break;
        }
    }
    auto fits = [&](std::size_t i) {
        std::string candidate(text.substr(0, stops[i]));
        candidate += ellipsis;
        return width_uncached(candidate, style) <= max;
    };
    if (fits(k)) {
        while (k + 2 < stops.size() && fits(k + 1)) ++k;
    } else {
        while (k > 0 && !fits(k)) --k;
    }
    std::string out(text.substr(0, stops[k]));
    out += ellipsis;
    return out;
}

TextRenderer::TextRenderer(const FontSet& fonts) : impl_(std::make_unique<Impl>(fonts)) {}
TextRenderer::~TextRenderer() = default;
TextRenderer::TextRenderer(TextRenderer&&) noexcept = default;
TextRenderer& TextRenderer::operator=(TextRenderer&&) noexcept = default;

bool TextRenderer::fonts_loaded() const { return impl_->loaded; }

TextExtent TextRenderer::measure(std::string_view text, float size) const {
    return measure_styled(text, TextStyle::sized(size));
}
TextExtent TextRenderer::measure_weighted(std::string_view text, float size, uint8_t weight) const {
    return measure_styled(text, TextStyle::sized(size).with_weight(weight));
}
TextExtent TextRenderer::measure_styled(std::string_view text, const TextStyle& style, double wrap_width) const {
    return impl_->shape(text, style, wrap_width)->extent();
}

std::string TextRenderer::elide_to_width(std::string_view text, float size, double max_width) const {
    return elide_to_width_style(text, TextStyle::sized(size), max_width);
}
std::string TextRenderer::elide_to_width_weighted(std::string_view text, float size, uint8_t weight,
                                                  double max_width) const {
    return elide_to_width_style(text, TextStyle::sized(size).with_weight(weight), max_width);
}
std::string TextRenderer::elide_to_width_style(std::string_view text, const TextStyle& style, double max_width) const {
    // A very long text is elided within its first few kilobytes: no width a window offers holds
    // more, and laying out (or even hashing) the whole text would cost frames.
    constexpr std::size_t head_bytes = 4096;
    if (text.size() > 2 * head_bytes) {
        std::size_t cut = head_bytes;
        while (cut > 0 && vesk_format::utf8::is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
        const KeyView key{text.substr(0, cut), style, max_width};
        if (const auto* found = impl_->head_elisions.find(key)) return *found;
        return impl_->head_elisions.insert(key, impl_->elide(key.text, style, max_width, true));
    }
    KeyView key{text, style, max_width};
    if (const auto* found = impl_->elisions.find(key)) return *found;
    return impl_->elisions.insert(key, impl_->elide(text, style, max_width, false));
}

void TextRenderer::draw_text(scene::Scene& scene, const Affine& transform, std::string_view text, Color color,
                             float size) const {
    draw_text_styled(scene, transform, text, color, TextStyle::sized(size));
}
void TextRenderer::draw_text_weighted(scene::Scene& scene, const Affine& transform, std::string_view text, Color color,
                                      uint8_t weight, float size) const {
    draw_text_styled(scene, transform, text, color, TextStyle::sized(size).with_weight(weight));
}
void TextRenderer::draw_text_styled(scene::Scene& scene, const Affine& transform, std::string_view text, Color color,
                                    const TextStyle& style) const {
    if (text.empty()) return;
    scene.text(scene::TextCmd{transform, std::string(text), style, color, -1, impl_->shape(text, style, -1)});
}
double TextRenderer::draw_text_wrapped(scene::Scene& scene, const Affine& transform, std::string_view text, Color color,
                                       const TextStyle& style, double width) const {
    if (text.empty()) return 0;
    const double wrap = std::max(0.0, width);
    auto shaped = impl_->shape(text, style, wrap);
    const double height = shaped->extent().height;
    scene.text(scene::TextCmd{transform, std::string(text), style, color, wrap, std::move(shaped)});
    return height;
}

namespace {

// Pieces of a long wrapped text: whole lines up to about piece_target bytes, or a part of a line
// longer than piece_max cut after a space where one is near (else on a character boundary).
// Pango's line breaking grows faster than the length of what it breaks; pieces keep it linear.
constexpr std::size_t piece_target = 2048, piece_max = 4096;

struct Piece {
    std::size_t from, to, next;
};

Piece next_piece(std::string_view text, std::size_t from) {
    const std::size_t limit = std::min(text.size(), from + piece_max);
    std::size_t end = from;
    while (end < limit) {
        const std::size_t nl = text.substr(end, limit - end).find('\n');
        if (nl == std::string_view::npos) break;
        end += nl + 1;
        if (end - from >= piece_target) return {from, end - 1, end};
    }
    if (limit == text.size()) return {from, text.size(), text.size()};
    if (end > from) return {from, end - 1, end};  // the next line is a piece of its own
    // One line longer than a piece.
    std::size_t cut = text.substr(from + piece_target, limit - from - piece_target).rfind(' ');
    if (cut != std::string_view::npos) {
        cut += from + piece_target + 1;
    } else {
        cut = limit;
        while (cut > from + 1 && vesk_format::utf8::is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
    }
    return {from, cut, cut};
}

}  // namespace

double TextRenderer::draw_text_wrapped_visible(scene::Scene& scene, const Affine& transform, std::string_view text,
                                               Color color, const TextStyle& style, double width, double visible_top,
                                               double visible_bottom, int max_lines) const {
    if (text.size() <= piece_max) return draw_text_wrapped(scene, transform, text, color, style, width);
    const double wrap = std::max(0.0, width);
    double y = 0;
    int lines = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (y >= visible_bottom) return y;  // nothing further can be seen
        if (lines >= max_lines) {
            auto dots = impl_->shape(ellipsis, style, wrap);
            if (y + dots->extent().height > visible_top)
                scene.text(scene::TextCmd{transform * Affine::translate(0, y), std::string(ellipsis), style, color, wrap,
                                          dots});
            return y + dots->extent().height;
        }
        const Piece piece = next_piece(text, at);
        const std::string_view part = text.substr(piece.from, piece.to - piece.from);
        auto shaped = impl_->shape(part, style, wrap);
        const double height = shaped->extent().height;  // an empty piece is an empty line
        if (y + height > visible_top && !part.empty())
            scene.text(scene::TextCmd{transform * Affine::translate(0, y), std::string(part), style, color, wrap,
                                      shaped});
        y += height;
        lines += shaped->extent().lines;
        at = piece.next;
    }
    return y;
}

std::size_t TextRenderer::index_at(std::string_view text, const TextStyle& style, Point local,
                                   double wrap_width) const {
    if (text.empty() || needs_sanitizing(text)) return text.empty() ? 0 : text.size();
    auto shaped = impl_->shape(text, style, wrap_width);
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(shaped->layout(), int(std::lround(local.x * PANGO_SCALE)),
                             int(std::lround(local.y * PANGO_SCALE)), &index, &trailing);
    const char* p = text.data() + std::clamp<std::size_t>(std::size_t(std::max(index, 0)), 0, text.size());
    const char* end = text.data() + text.size();
    for (int i = 0; i < trailing && p < end; ++i) p = g_utf8_next_char(p);
    return std::min<std::size_t>(std::size_t(p - text.data()), text.size());
}

Rect TextRenderer::caret_rect(std::string_view text, const TextStyle& style, std::size_t index,
                              double wrap_width) const {
    auto shaped =
        impl_->shape(text.empty() || needs_sanitizing(text) ? std::string_view(" ") : text, style, wrap_width);
    if (text.empty()) index = 0;
    PangoRectangle strong;
    pango_layout_get_cursor_pos(shaped->layout(), int(std::min(index, text.size())), &strong, nullptr);
    const double x = strong.x / double(PANGO_SCALE), y = strong.y / double(PANGO_SCALE);
    return {x, y, x, y + strong.height / double(PANGO_SCALE)};
}

std::vector<std::size_t> TextRenderer::cursor_stops(std::string_view text) const { return stops_where(text, false); }

std::vector<CaretStop> TextRenderer::caret_stops(std::string_view text, const TextStyle& style,
                                                 double wrap_width) const {
    if (text.empty() || needs_sanitizing(text)) {
        // Nothing to walk (or offsets that would not match): the stops at both ends.
        std::vector<CaretStop> out{{0, caret_rect(text, style, 0, wrap_width)}};
        if (!text.empty()) out.push_back({text.size(), caret_rect(text, style, text.size(), wrap_width)});
        return out;
    }
    auto shaped = impl_->shape(text, style, wrap_width);
    PangoLayout* layout = shaped->layout();
    // Which byte offsets are caret positions, from the layout's own segmentation.
    int n_attrs = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &n_attrs);
    std::vector<bool> stop(text.size() + 1, false);
    {
        std::size_t offset = 0;
        for (int i = 0; i < n_attrs && offset <= text.size(); ++i) {
            if (attrs[i].is_cursor_position || offset == 0 || offset == text.size()) stop[offset] = true;
            if (offset == text.size()) break;
            offset = static_cast<std::size_t>(g_utf8_next_char(text.data() + offset) - text.data());
        }
        stop[text.size()] = true;
    }
    struct Found {
        CaretStop stop;
        bool line_end;
    };
    std::vector<Found> found;
    auto px = [](int v) { return v / double(PANGO_SCALE); };
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        const int index = pango_layout_iter_get_index(it);
        if (index < 0 || std::size_t(index) > text.size() || !stop[std::size_t(index)]) continue;
        if (pango_layout_iter_get_run_readonly(it) == nullptr) {
            // A line's end: where a wrapped line ends the next begins, and the caret shows there.
            PangoRectangle strong;
            pango_layout_get_cursor_pos(layout, index, &strong, nullptr);
            const double x = px(strong.x), y = px(strong.y);
            found.push_back({{std::size_t(index), {x, y, x, y + px(strong.height)}}, true});
            continue;
        }
        PangoRectangle ch, run_box;
        pango_layout_iter_get_char_extents(it, &ch);
        pango_layout_iter_get_run_extents(it, nullptr, &run_box);  // the caret is as tall as its run
        const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        const bool rtl = run->item->analysis.level % 2 == 1;
        const double x = px(rtl ? ch.x + ch.width : ch.x);
        found.push_back({{std::size_t(index), {x, px(run_box.y), x, px(run_box.y + run_box.height)}}, false});
    } while (pango_layout_iter_next_char(it));
    pango_layout_iter_free(it);
    if (found.empty() || std::ranges::none_of(found, [&](const Found& f) { return f.stop.offset == text.size(); })) {
        PangoRectangle strong;
        pango_layout_get_cursor_pos(layout, int(text.size()), &strong, nullptr);
        const double x = px(strong.x), y = px(strong.y);
        found.push_back({{text.size(), {x, y, x, y + px(strong.height)}}, true});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.stop.offset < b.stop.offset; });
    std::vector<CaretStop> out;
    out.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const bool repeated = i + 1 < found.size() && found[i + 1].stop.offset == found[i].stop.offset;
        if (repeated && found[i].line_end) continue;  // the other entry is the line that shows it
        if (!out.empty() && out.back().offset == found[i].stop.offset) continue;
        out.push_back(found[i].stop);
    }
    return out;
}
std::vector<std::size_t> TextRenderer::word_stops(std::string_view text) const { return stops_where(text, true); }

std::shared_ptr<const ShapedText> TextRenderer::shape(std::string_view text, const TextStyle& style,
                                                      double wrap_width) const {
    return impl_->shape(text, style, wrap_width);
}

void TextRenderer::paint(cairo_t* cr, const ShapedText& shaped) const {
    if (const auto* runs = shaped.glyph_runs()) {
        for (const auto& run : *runs) {
            if (run.glyphs.empty()) continue;
            cairo_set_scaled_font(cr, run.font);
            cairo_show_glyphs(cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
        }
        return;
    }
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, shaped.layout());
}

int TextRenderer::missing_glyphs(std::string_view text, const TextStyle& style) const {
    return pango_layout_get_unknown_glyphs_count(impl_->shape(text, style, -1)->layout());
}

TextRenderer::CacheStats TextRenderer::cache_stats() const {
    return {impl_->hits, impl_->misses, impl_->layouts.size(), impl_->shaped_bytes};
}

}  // namespace vesk_ui::text
