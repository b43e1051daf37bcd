// The launcher's command line, its command-line mode, a real (offscreen) run of the frame loop,
// and the headless harness writing PNGs.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "vesk_ui/automation.hpp"
#include "vesk_ui/frame.hpp"
#include "vesk_ui/harness.hpp"
#include "vesk_ui/launch.hpp"

namespace vesk_ui_test {

using namespace vesk_ui;
using launch::LaunchArgs;

std::expected<LaunchArgs, std::string> parse(std::vector<std::string> args) {
    static const std::vector<std::string> flags = {"--stage-commit", "--shots-narrow"};
    return LaunchArgs::parse(args, flags);
}

TEST(LaunchArgs, ValuesSceneThemeAndOpenAfterShot) {
    auto a = parse({"--stage-commit", "fix: thing", "--scene", "history", "--theme", "dark", "--then-open"});
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->value("--stage-commit"), "fix: thing");
    EXPECT_EQ(a->value("--shots-narrow"), std::nullopt);
    EXPECT_EQ(a->scene(), "history");
    EXPECT_EQ(a->theme(), "dark");
    EXPECT_TRUE(a->open_after_shot());

    auto b = parse({"--shots-narrow=out.png", "--stage-commit=", "--scene=empty"});
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->value("--shots-narrow"), "out.png");
    EXPECT_EQ(b->value("--stage-commit"), "");  // given but empty: the application decides
    EXPECT_EQ(b->scene(), "empty");
    EXPECT_FALSE(b->open_after_shot());
    EXPECT_FALSE(b->theme());

    auto none = parse({});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->scene());
    EXPECT_FALSE(none->value("--stage-commit"));
}

TEST(LaunchArgs, RefusesWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const auto& [args, message] : {Case{{"--bogus"}, "unknown option --bogus"},
                                        {{"--stage-commit"}, "option --stage-commit needs a value"},
                                        {{"--theme", "blue"}, "unknown theme blue (expected light or dark)"},
                                        {{"stray"}, "unexpected argument stray"}}) {
        auto r = parse(args);
        ASSERT_FALSE(r) << args.front();
        EXPECT_EQ(r.error(), message);
    }
}

TEST(LaunchArgs, ShotThemeFollowsTheThemeOption) {
    auto dark = parse({"--theme", "dark"});
    auto plain = parse({});
    EXPECT_EQ(launch::shot_theme(*dark).colors.background, theme::Theme::dark().colors.background);
    EXPECT_EQ(launch::shot_theme(*plain).colors.background, theme::Theme::light().colors.background);
    EXPECT_NE(theme::Theme::dark().colors.background, theme::Theme::light().colors.background);
}

// Records the order of the frame steps and what it was handed.
class ProbeWidget final : public widget::Widget {
public:
    std::vector<std::string> calls;
    Rect laid_out;
    Size window;
    int frames = 0, busy_frames = 0;
    bool quit_when_idle = false;
    struct Record {
        std::string title;
        Size window;
        int frames = 0;
    };
    Record* record = nullptr;

    void frame_update(app_state::StateDocument&) override { calls.push_back("update"); }
    std::expected<layout::NodeId, layout::LayoutError> root_layout_node(layout::LayoutTree& tree) override {
        calls.push_back("root");
        return Widget::root_layout_node(tree);
    }
    void apply_layout(const layout::LayoutTree& tree, layout::NodeId node, Point origin) override {
        calls.push_back("layout");
        const auto& l = tree.layout(node);
        laid_out = {origin.x + l.location.x, origin.y + l.location.y, origin.x + l.location.x + l.size.w,
                    origin.y + l.location.y + l.size.h};
    }
    void draw(scene::Scene& scene, const Affine& t, text::TextRenderer&, const theme::Theme& theme,
              FrameContext& frame) override {
        calls.push_back("draw");
        window = frame.window;
        ++frames;
        scene.fill(t, theme.colors.accent, scene::Path::rect({10, 10, 60, 40}));
        if (record) {
            record->window = frame.window;
            record->frames = frames;
            for (Uint32 id = 1; id < 64; ++id)
                if (SDL_Window* w = SDL_GetWindowFromID(id)) record->title = SDL_GetWindowTitle(w);
        }
        if (quit_when_idle && !needs_frame()) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }
    Rect bounds() const override { return laid_out; }
    bool needs_frame() const override { return frames < busy_frames; }
    std::optional<access::AccessNode> accessibility() const override {
        access::AccessNode root(access::role::Window, "probe");
        access::AccessNode button(access::role::Button, "Go");
        button.with_bounds({10, 10, 60, 40}).with_id("probe.go", 7).with_selected(true);
        return access::AccessNode::with_children(root, {button});
    }
};

TEST(Widget, DefaultsThatMatter) {
    ProbeWidget w;
    EXPECT_EQ(w.type_name(), "vesk_ui_test::ProbeWidget");
    widget::Widget& base = w;
    EXPECT_TRUE(base.typed_action_ids().empty());
    EXPECT_TRUE(base.typed_operation_specs().empty());
    EXPECT_EQ(base.child_count(), 0u);
    vesk_actions::ActionContext actions;
    EXPECT_FALSE(base.perform_action("probe.go", access::PlainAction::Click, actions));
    EXPECT_FALSE(base.accessibility_child_bounds(1, 0));
    EXPECT_FALSE(base.take_pending_action());
    app_state::State state;
    EXPECT_TRUE(base.resource_model(state.document()).empty());
    // Bindings come from the accessibility tree.
    auto bindings = base.semantic_bindings();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].id, "probe.go");
    EXPECT_TRUE(base.has_semantic_bindings());
    namespace op = vesk_actions::operation;
    EXPECT_EQ(base.execute_typed_operation(1, "x.op", "{}"), op::OperationOutcome::not_handled());
    EXPECT_EQ(base.dispatch_typed_operation(op::CompletionToken{}, 1, "x.op", "{}"),
              op::DispatchOutcome::not_handled());
    EXPECT_FALSE(base.poll_remote_action(op::CompletionToken{}));
    w.laid_out = {1, 2, 3, 4};
    std::vector<Rect> all;
    base.collect_bounds(all);
    EXPECT_EQ(all, std::vector<Rect>{(Rect{1, 2, 3, 4})});
}

// The wrappers reach the widget's own entries; the lifecycle-aware one falls back to the plain one.
class OperationWidget final : public widget::Widget {
public:
    std::vector<std::string> typed_action_ids() const override { return {"x.op"}; }
    vesk_actions::operation::OperationOutcome execute_operation(std::uint8_t kind, std::string_view id,
                                                                std::string_view json) override {
        seen = std::string(id) + ":" + std::to_string(kind) + ":" + std::string(json);
        return kind == 9 ? vesk_actions::operation::OperationOutcome::failed("bad kind")
                         : vesk_actions::operation::OperationOutcome::handled();
    }
    std::string seen;
};

TEST(Widget, TypedOperationsForwardToTheWidgetsEntries) {
    namespace op = vesk_actions::operation;
    OperationWidget w;
    widget::Widget& base = w;
    EXPECT_EQ(base.typed_operation_specs(), std::vector<widget::TypedOperationSpec>{{"x.op"}});
    EXPECT_EQ(base.execute_typed_operation(2, "x.op", "null"), op::OperationOutcome::handled());
    EXPECT_EQ(w.seen, "x.op:2:null");
    EXPECT_EQ(base.dispatch_typed_operation(op::CompletionToken{}, 9, "x.op", "{}"),
              op::DispatchOutcome::failed("bad kind"));
    EXPECT_EQ(w.seen, "x.op:9:{}");
}

TEST(Layout, FullSizeLeafAndFixedSizes) {
    layout::LayoutTree tree;
    auto full = tree.new_leaf({layout::Dimension::percent(100), layout::Dimension::percent(100)});
    auto fixed = tree.new_leaf({layout::Dimension::points(30), layout::Dimension::percent(50)});
    ASSERT_TRUE(full && fixed);
    tree.compute(*full, {680, 860});
    tree.compute(*fixed, {680, 860});
    EXPECT_EQ(tree.layout(*full).size, (Size{680, 860}));
    EXPECT_EQ(tree.layout(*full).location, (Point{0, 0}));
    EXPECT_EQ(tree.layout(*fixed).size, (Size{30, 430}));
    EXPECT_EQ(tree.layout(layout::NodeId{99}).size, (Size{0, 0}));
}

TEST(Frame, UpdateThenLayoutThenDraw) {
    ProbeWidget w;
    app_state::State state;
    text::TextRenderer renderer;
    FrameBuilder builder;
    FrameContext frame;
    frame.window = {800, 600};
    builder.build(w, state.document(), renderer, theme::Theme::light(), frame);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"update", "root", "layout", "draw"}));
    EXPECT_EQ(w.laid_out, (Rect{0, 0, 800, 600}));
    EXPECT_EQ(builder.scene().commands().size(), 1u);
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    auto be = [&](int i) {
        return std::uint32_t(h[i]) << 24 | std::uint32_t(h[i + 1]) << 16 | std::uint32_t(h[i + 2]) << 8 | h[i + 3];
    };
    if (!in || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
    return {be(16), be(20)};
}

TEST(Harness, WritesOneFramePngWithoutADisplay) {
    auto dir = std::filesystem::temp_directory_path() / ("vesk_harness_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto probe = std::make_unique<ProbeWidget>();
    ProbeWidget* seen = probe.get();
    auto harness =
        harness::FrameHarness::new_with_theme(app_state::State(), std::move(probe), 680, 860, theme::Theme::dark());
    EXPECT_TRUE(harness::FrameHarness::render_png(harness, dir / "shot.png"));
    EXPECT_EQ(png_size(dir / "shot.png"), (std::pair<std::uint32_t, std::uint32_t>{680, 860}));
    EXPECT_EQ(seen->window, (Size{680, 860}));
    EXPECT_EQ(seen->laid_out, (Rect{0, 0, 680, 860}));

    harness.set_scale(2);
    EXPECT_TRUE(harness.render_png(dir / "shot2.png"));
    EXPECT_EQ(png_size(dir / "shot2.png"), (std::pair<std::uint32_t, std::uint32_t>{1360, 1720}));
    EXPECT_EQ(seen->window, (Size{680, 860}));  // logical size is unchanged by the scale

    EXPECT_FALSE(harness.render_png(dir / "missing" / "dir" / "shot.png"));
    std::filesystem::remove_all(dir);
}

TEST(Harness, AdvancePinsTheClockBetweenFrames) {
    auto harness = harness::FrameHarness::new_with_theme(app_state::State(), std::make_unique<ProbeWidget>(), 100, 100,
                                                         theme::Theme::light());
    harness.advance(std::chrono::milliseconds(0));
    harness.frame();
    auto first = harness.last_frame().now;
    harness.advance(std::chrono::milliseconds(16));
    harness.frame();
    EXPECT_EQ(harness.last_frame().now - first, std::chrono::milliseconds(16));
    EXPECT_EQ(clock::now(), harness.last_frame().now);
}

TEST(Clock, ScopedFakePinsAndReleases) {
    auto before = clock::now();
    {
        clock::ScopedFake fake(clock::Instant{} + std::chrono::seconds(5));
        EXPECT_EQ(clock::now(), clock::Instant{} + std::chrono::seconds(5));
        fake.advance(std::chrono::milliseconds(100));
        EXPECT_EQ(clock::now(), clock::Instant{} + std::chrono::milliseconds(5100));
    }
    EXPECT_GE(clock::now(), before);
}

TEST(Automation, ReportCarriesFrameTreeAndRectangles) {
    ProbeWidget w;
    auto text = automation::report_json(w, {3, {1280, 800}, 2, "Probe"});
    auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["frame"], 3);
    EXPECT_EQ(j["scale"], 2.0);
    EXPECT_EQ(j["title"], "Probe");
    EXPECT_EQ(j["window"]["width"], 1280.0);
    const auto& kid = j["tree"]["children"][0];
    EXPECT_EQ(kid["id"], "probe.go");
    EXPECT_EQ(kid["selected"], true);
    EXPECT_EQ(kid["rect"], nlohmann::json::array({10.0, 10.0, 60.0, 40.0}));
}

launch::LaunchDescriptor descriptor(std::function<std::expected<launch::Cli, std::string>(const LaunchArgs&)> cli) {
    launch::LaunchDescriptor d;
    d.app_id = "org.example.Probe";
    d.value_flags = {"--stage-commit"};
    d.cli = std::move(cli);
    d.persistence = [](std::string_view) { return app_state::State::in_memory(); };
    return d;
}

int run(launch::LaunchDescriptor d, std::vector<std::string> args) {
    std::vector<char*> argv;
    args.insert(args.begin(), "probe");
    for (auto& a : args) argv.push_back(a.data());
    return launch::run_or_exit(std::move(d), static_cast<int>(argv.size()), argv.data());
}

TEST(Persist, OpensTheApplicationsStoreOrFallsBackToMemory) {
    auto dir = std::filesystem::temp_directory_path() / ("vesk_persist_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const char* old = std::getenv("XDG_STATE_HOME");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;

    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    EXPECT_TRUE(persist::open("org.example.Probe").persisted());
    EXPECT_TRUE(std::filesystem::exists(dir / "org.example.Probe"));

    std::ofstream(dir / "blocker") << "not a folder";
    ::setenv("XDG_STATE_HOME", (dir / "blocker").c_str(), 1);
    EXPECT_FALSE(persist::open("org.example.Probe").persisted());

    if (saved) ::setenv("XDG_STATE_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(dir);
}

TEST(RunOrExit, CommandLineModesDecideBeforeAnyWindow) {
    int calls = 0;
    std::optional<std::string> seen;
    auto handled = descriptor([&](const LaunchArgs& a) -> std::expected<launch::Cli, std::string> {
        ++calls;
        seen = a.value("--stage-commit");
        return launch::Cli::Handled;
    });
    handled.default_app = [] { return std::unique_ptr<widget::Widget>(); };  // must not be needed
    EXPECT_EQ(run(handled, {"--stage-commit", "msg"}), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "msg");

    testing::internal::CaptureStderr();
    EXPECT_EQ(run(descriptor([](const LaunchArgs&) -> std::expected<launch::Cli, std::string> {
                      return std::unexpected("could not stage changes: boom");
                  }),
                  {}),
              1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe: could not stage changes: boom\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(run(handled, {"--nope"}), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe: unknown option --nope\n");
    EXPECT_EQ(calls, 1);
}

// The real loop on SDL's offscreen driver: title, default size, init before the window, and
// frames kept coming while the widget asks for them.
TEST(RunOrExit, OpensTheWindowAndRunsFramesWhileNeeded) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::vector<std::string> order;
    ProbeWidget::Record record;
    auto d = descriptor([&](const LaunchArgs&) -> std::expected<launch::Cli, std::string> {
        order.push_back("cli");
        return launch::Cli::NotHandled;
    });
    d.init = [&](launch::App& app) {
        order.push_back("init");
        app.set_window_title("Probe Title");
    };
    d.default_app = [&] {
        order.push_back("default");
        auto w = std::make_unique<ProbeWidget>();
        w->busy_frames = 4;
        w->quit_when_idle = true;
        w->record = &record;
        return w;
    };
    d.scene_app = [&](const LaunchArgs&) -> std::unique_ptr<widget::Widget> {
        order.push_back("scene");
        return nullptr;
    };
    EXPECT_EQ(run(d, {}), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"cli", "init", "default"}));
    EXPECT_EQ(record.title, "Probe Title");
    EXPECT_EQ(record.window, (Size{1280, 800}));
    EXPECT_EQ(record.frames, 4);  // three asked for by needs_frame, no input needed

    // A scene on the command line uses the scene factory; one that yields nothing is an error.
    order.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(d, {"--scene", "history"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe: no application widget to show\n");
    EXPECT_EQ(order, (std::vector<std::string>{"cli", "init", "scene"}));
    ::unsetenv("SDL_VIDEODRIVER");
}

}  // namespace vesk_ui_test
