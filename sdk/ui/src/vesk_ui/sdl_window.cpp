#include "vesk_ui/sdl_window.hpp"

#include <SDL.h>
#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "vesk_ui/automation.hpp"
#include "vesk_ui/frame.hpp"
#include "vesk_ui/frames_seen.hpp"
#include "vesk_ui/sdl_clipboard.hpp"
#include "vesk_ui/sdl_events.hpp"
#include "vesk_ui/scene_damage.hpp"

namespace vesk_ui::sdl {
namespace {

struct VideoGuard {
    ~VideoGuard() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::filesystem::path(v);
}

class WindowLoop {
public:
    WindowLoop(widget::Widget& root, app_state::State& state, const WindowOptions& options, SDL_Window* window)
        : root_(root),
          state_(state),
          options_(options),
          window_(window),
          user_scale_(requested_scale()),
          report_path_(env_path("VESK_AUTOMATION_DUMP")),
          frame_path_(env_path("VESK_AUTOMATION_FRAME")),
          presented_event_(SDL_RegisterEvents(1)),
          clipboard_event_(SDL_RegisterEvents(1)),
          clipboard_(clipboard_event_),
          frames_seen_(requested_reaction_ms()) {}

    int run() {
        bool dirty = true;
        while (running_) {
            if (dirty || root_.needs_frame()) {
                render();
                dirty = false;
            }
            SDL_Event e;
            int got = root_.needs_frame() ? SDL_WaitEventTimeout(&e, 16) : SDL_WaitEvent(&e);
            if (!got) {
                if (!root_.needs_frame()) SDL_Delay(5);  // a failed wait must not spin
                continue;
            }
            Uint32 last_made = e.common.timestamp;
            do {
                last_made = e.common.timestamp;
                dirty |= handle(e);
            } while (running_ && SDL_PollEvent(&e));
            dirty |= dispatch(translator_.flush(), last_made);
        }
        save_state();
        return 0;
    }

private:
    void measure() {
        int pw = 0, ph = 0, px = 0, py = 0;
        SDL_GetWindowSize(window_, &pw, &ph);
        SDL_GetWindowSizeInPixels(window_, &px, &py);
        double ppp = pw > 0 ? static_cast<double>(px) / pw : 1.0;
        if (ppp <= 0) ppp = 1;
        translator_.set_pixels_per_point(ppp);
        ppp_ = ppp;
        scale_ = ppp * user_scale_;
        width_px_ = std::max(px, 1);
        height_px_ = std::max(py, 1);
    }

    bool handle(const SDL_Event& e) {
        if (e.type == SDL_QUIT) {
            running_ = false;
            return false;
        }
        if (presented_event_ != no_event_type && e.type == presented_event_) {
            frame_seen_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e.user.data1));
            return false;
        }
        if (clipboard_event_ != no_event_type && e.type == clipboard_event_) return paste_arrived(e.common.timestamp);
        bool dirty = false;
        if (e.type == SDL_WINDOWEVENT) {
            switch (e.window.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESIZED:
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESTORED:
                // What the window showed may be lost: all of it is drawn and presented again.
                repaint_all_ = true;
                dirty = true;
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                // Pick up what other windows of the application saved meanwhile.
                if (auto merged = state_.refresh(); !merged)
                    spdlog::warn("state not refreshed: {}", merged.error().message);
                dirty = true;
                break;
            default: break;
            }
        }
        return dispatch(translator_.feed(e, modifiers_from(static_cast<Uint16>(SDL_GetModState()))),
                        e.common.timestamp) ||
               dirty;
    }

    // `made`: when SDL took the events from the display, which is no earlier than they were made.
    bool dispatch(const std::vector<event::Event>& events, Uint32 made) {
        for (const auto& ev : events) {
            // Typing that follows a paste still on its way lands after the pasted text; frames,
            // the pointer and the wheel go on meanwhile.
            const bool typing = std::holds_alternative<event::Key>(ev) || std::holds_alternative<event::ImePreedit>(ev);
            if (typing && (clipboard_.waiting() || !held_.empty())) {
                held_.push_back({ev, made});
                continue;
            }
            deliver(ev, made);
        }
        return !events.empty();
    }

    void deliver(const event::Event& ev, Uint32 made) {
        EventContext ctx{clipboard_, clock::now()};
        ctx.document = &state_.document();
        ctx.frame_seen = frames_seen_.seen(made, frame_seen_);
        vesk_actions::ActionContext actions;
        root_.handle_event(ev, ctx, actions, scale_);
    }

    // The paste first, then what was typed after it, until a further paste has to wait again.
    bool paste_arrived(Uint32 made) {
        deliver(event::ClipboardArrived{}, made);
        while (!held_.empty() && !clipboard_.waiting()) {
            const HeldEvent next = std::move(held_.front());
            held_.pop_front();
            deliver(next.event, next.made);
        }
        return true;
    }

    void render() {
        measure();
        FrameContext frame{clock::now(), scale_, Size{width_px_ / scale_, height_px_ / scale_}, frames_ + 1,
                           std::nullopt};
        const scene::Scene& scene = builder_.build(root_, state_.document(), renderer_, options_.theme, frame);
        paint(scene);
        mark_presented(frame.number);
        if (frame.ime_area) {
            // SDL wants window points.
            const double k = scale_ / ppp_;
            SDL_Rect r{static_cast<int>(frame.ime_area->x0 * k), static_cast<int>(frame.ime_area->y0 * k),
                       std::max(1, static_cast<int>(frame.ime_area->width() * k)),
                       std::max(1, static_cast<int>(frame.ime_area->height() * k))};
            SDL_SetTextInputRect(&r);
        }
        ++frames_;
        write_automation(frame);
        save_state();
    }

    // The window surface is drawn into itself when its pixels are laid out as cairo draws them.
    static bool drawable_directly(const SDL_Surface* s) {
        return s->format->format == SDL_PIXELFORMAT_ARGB8888 || s->format->format == SDL_PIXELFORMAT_RGB888;
    }

    // Only what changed since the frame on screen is drawn and presented; a frame that draws the
    // same as that one is not drawn at all.
    void paint(const scene::Scene& scene) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr) {
            spdlog::warn("window surface unavailable: {}", SDL_GetError());
            return;
        }
        const bool direct = drawable_directly(surface);
        const bool whole = !shown_ || surface != shown_surface_ || width_px_ != shown_w_ || height_px_ != shown_h_ ||
                           scale_ != shown_scale_ || repaint_all_;
        scene::FrameChange change;
        if (whole) change.regions = {{0, 0, width_px_, height_px_}};
        else change = scene::frame_change(*shown_, scene, renderer_, width_px_, height_px_, scale_);
        if (!direct && pixels_.size() != static_cast<std::size_t>(width_px_) * height_px_) {
            pixels_.assign(static_cast<std::size_t>(width_px_) * height_px_, 0);
            change = {{}, {{0, 0, width_px_, height_px_}}};
        }
        std::vector<scene::PixelRect>& regions = change.regions;
        shown_ = scene;
        shown_surface_ = surface;
        shown_w_ = width_px_;
        shown_h_ = height_px_;
        shown_scale_ = scale_;
        repaint_all_ = false;
        if (change.empty()) return;
        ++painted_;
        const bool locked = SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) == 0;
        void* pixels = direct ? surface->pixels : static_cast<void*>(pixels_.data());
        const int pitch = direct ? surface->pitch : width_px_ * 4;
        const auto clear = options_.theme.colors.background;
        // A pane that scrolled: what stays in view is moved, not drawn.
        for (const scene::PixelShift& shift : change.shifts) {
            scene::apply_shift(pixels, width_px_, height_px_, pitch, shift);
            regions.push_back(shift.box);  // presented, not drawn
        }
        const std::size_t drawn = regions.size() - change.shifts.size();
        const std::span<const scene::PixelRect> to_draw(regions.data(), drawn);
        if (drawn == 1 && regions[0] == scene::PixelRect{0, 0, width_px_, height_px_})
            scene::render_into(scene, renderer_, pixels, width_px_, height_px_, pitch, scale_, clear);
        else if (drawn > 0)
            scene::render_regions_into(scene, renderer_, pixels, width_px_, height_px_, pitch, scale_, clear, to_draw);
        if (locked) SDL_UnlockSurface(surface);
        std::vector<SDL_Rect> rects;
        rects.reserve(regions.size());
        for (const auto& r : regions) rects.push_back({r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
        if (!direct) copy_to(surface, rects);
        SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    }

    // Our buffer into a window surface of another pixel format, where it changed.
    void copy_to(SDL_Surface* target, std::vector<SDL_Rect>& rects) {
        std::unique_ptr<SDL_Surface, SurfaceDeleter> source(SDL_CreateRGBSurfaceWithFormatFrom(
            pixels_.data(), width_px_, height_px_, 32, width_px_ * 4, SDL_PIXELFORMAT_ARGB8888));
        if (!source) {
            spdlog::warn("frame surface unavailable: {}", SDL_GetError());
            return;
        }
        SDL_SetSurfaceBlendMode(source.get(), SDL_BLENDMODE_NONE);
        for (SDL_Rect r : rects) {
            SDL_Rect to = r;
            SDL_BlitSurface(source.get(), &r, target, &to);
        }
    }

    // The frame as on screen, for the automation dump.
    scene::Image shown_image() {
        scene::Image image{width_px_, height_px_, {}};
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface && drawable_directly(surface) && surface->w == width_px_ && surface->h == height_px_) {
            image.pixels.resize(static_cast<std::size_t>(width_px_) * height_px_);
            for (int y = 0; y < height_px_; ++y)
                std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * width_px_,
                            static_cast<const unsigned char*>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch,
                            static_cast<std::size_t>(width_px_) * 4);
            // An RGB surface leaves the alpha byte to chance; the picture is opaque.
            if (surface->format->format == SDL_PIXELFORMAT_RGB888)
                for (auto& p : image.pixels) p |= 0xFF000000u;
        } else {
            image.pixels = pixels_;
        }
        return image;
    }

    // Input is queued in the order it was made. What arrived until now was made before this
    // frame was on screen: it is taken into the queue, and a marker after it says from where on
    // events were made with the frame in view.
    void mark_presented(std::uint64_t number) {
        frames_seen_.presented(number, SDL_GetTicks());
        SDL_PumpEvents();
        SDL_Event marker{};
        marker.type = presented_event_;
        marker.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(number));
        if (presented_event_ == no_event_type || SDL_PushEvent(&marker) != 1) frame_seen_ = number;
    }

    void write_automation(const FrameContext& frame) {
        if (frame_path_) {
            scene::Image image = shown_image();
            std::filesystem::path tmp = *frame_path_;
            tmp += ".tmp.png";
            if (image.write_png(tmp)) {
                std::error_code ec;
                std::filesystem::rename(tmp, *frame_path_, ec);
            }
        }
        if (report_path_) {
            automation::FrameReport report{frames_, frame.window, scale_, options_.title, painted_};
            automation::write_report(*report_path_, automation::report_json(root_, report));
        }
    }

    // Unsaved changes stay queued in the document and go with the next save; say so once per
    // failure streak, not every frame.
    void save_state() {
        auto saved = state_.save();
        if (!saved && !save_failing_) spdlog::warn("state not saved: {}", saved.error().message);
        save_failing_ = !saved;
    }

    widget::Widget& root_;
    app_state::State& state_;
    const WindowOptions& options_;
    SDL_Window* window_;
    double user_scale_;
    std::optional<std::filesystem::path> report_path_, frame_path_;
    text::TextRenderer renderer_;
    FrameBuilder builder_;
    static constexpr Uint32 no_event_type = static_cast<Uint32>(-1);
    Uint32 presented_event_;
    Uint32 clipboard_event_;
    SdlClipboard clipboard_;
    struct HeldEvent {
        event::Event event;
        Uint32 made;
    };
    std::deque<HeldEvent> held_;
    EventTranslator translator_;
    std::vector<std::uint32_t> pixels_;  // only where the window surface cannot be drawn into
    // The frame on screen, against which the next one is compared.
    std::optional<scene::Scene> shown_;
    SDL_Surface* shown_surface_ = nullptr;
    int shown_w_ = 0, shown_h_ = 0;
    double shown_scale_ = 0;
    bool repaint_all_ = true;
    double ppp_ = 1, scale_ = 1;
    int width_px_ = 1, height_px_ = 1;
    std::uint64_t frames_ = 0;
    std::uint64_t painted_ = 0;
    std::uint64_t frame_seen_ = 0;  // the frame on screen when the events now being handled were made
    FramesSeen frames_seen_;
    bool running_ = true;
    bool save_failing_ = false;
};

}  // namespace

double requested_scale() {
    const char* v = std::getenv("VESK_SCALE");
    if (v == nullptr || *v == '\0') return 1.0;
    char* end = nullptr;
    double s = std::strtod(v, &end);
    if (end == v || *end != '\0' || !std::isfinite(s) || s < 0.5 || s > 8) {
        spdlog::warn("ignoring VESK_SCALE={}: expected a number from 0.5 to 8", v);
        return 1.0;
    }
    return s;
}

int run_window(widget::Widget& root, app_state::State& state, const WindowOptions& options) {
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Frames are painted on the CPU into the window surface. Without this SDL probes an
    // OpenGL context to decide how to present it, which loads Mesa and LLVM: some 60 MB resident.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fmt::print(stderr, "cannot open a window: {}\n", SDL_GetError());
        return 1;
    }
    VideoGuard video;
    const double scale = requested_scale();
    const int w = std::max(1, static_cast<int>(std::lround(options.logical.w * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(options.logical.h * scale)));
    std::unique_ptr<SDL_Window, WindowDeleter> window(
        SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window) {
        fmt::print(stderr, "cannot open a window: {}\n", SDL_GetError());
        return 1;
    }
    SDL_StartTextInput();
    WindowLoop loop(root, state, options, window.get());
    int status = loop.run();
    SDL_StopTextInput();
    return status;
}

}  // namespace vesk_ui::sdl
