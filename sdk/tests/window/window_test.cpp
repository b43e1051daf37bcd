// A real window under Xvfb: the probe program is started with the automation report switched
// on, driven with xdotool, and its window captured with ImageMagick's import. The test starts
// its own X server (race-free display choice through -displayfd) and stops it by its pid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef VESK_WINDOW_PROBE
#error "VESK_WINDOW_PROBE must name the probe program"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Every wait: generous for a loaded machine (a fresh install with builds running beside it), and
// each returns as soon as its condition holds, so a healthy run stays fast.
constexpr auto kWait = 60s;
const std::string kWaitCommand = "timeout 60 ";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra, int keep_fd = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (const auto& kv : env_extra) putenv(const_cast<char*>(kv.c_str()));
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    if (keep_fd < 0) dup2(null, STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs a shell command and returns its standard output (trailing newline removed).
std::string sh(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The command's output once it equals `want`, else its last output after `timeout`.
std::string sh_until(const std::string& cmd, const std::string& want, std::chrono::milliseconds timeout = kWait) {
    auto until = std::chrono::steady_clock::now() + timeout;
    std::string got = sh(cmd);
    while (got != want && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        got = sh(cmd);
    }
    return got;
}

int stop(pid_t pid, std::chrono::milliseconds grace = kWait) {
    kill(pid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + grace;
    int st = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

class XServer : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "2600x1700x24", "-nolisten", "tcp",
                      "-noreset"},
                     {}, fds[1]);
        close(fds[1]);
        std::string display;
        const auto until = std::chrono::steady_clock::now() + kWait;
        char c = 0;
        while (c != '\n' && std::chrono::steady_clock::now() < until) {
            pollfd ready{fds[0], POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            if (read(fds[0], &c, 1) != 1) break;
            if (c != '\n') display += c;
        }
        close(fds[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start (is the xvfb package installed?)";
        setenv("DISPLAY", (":" + display).c_str(), 1);
    }
    void TearDown() override {
        if (pid_ > 0) stop(pid_);
    }

private:
    pid_t pid_ = -1;
};

const auto* const x_server = ::testing::AddGlobalTestEnvironment(new XServer);

class ProbeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_window_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (pid_ > 0) stop(pid_);
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // with_frames: also write every frame as a PNG (tens of ms per frame).
    void start(double scale, bool with_frames = true) {
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        // X11 and SDL keep allocations until exit; their leak reports are not ours to fix.
        std::vector<std::string> env = {"VESK_AUTOMATION_DUMP=" + (dir_ / "report.json").string(),
                                        "VESK_SCALE=" + std::to_string(scale),
                                        "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "detect_leaks=0"};
        if (with_frames) env.push_back("VESK_AUTOMATION_FRAME=" + (dir_ / "frame.png").string());
        pid_ = spawn({VESK_WINDOW_PROBE}, env);
        report_ = wait_for([](const json&) { return true; });
        ASSERT_FALSE(report_.is_null()) << "no frame was reported";
        window_ = sh(kWaitCommand + "xdotool search --sync --onlyvisible --name '^Vesk probe$' | head -n1");
        ASSERT_FALSE(window_.empty());
    }

    std::optional<json> read_report() {
        std::ifstream in(dir_ / "report.json");
        if (!in) return std::nullopt;
        json j = json::parse(in, nullptr, false);
        if (j.is_discarded()) return std::nullopt;
        return j;
    }

    // The first report with a newer frame than the last one seen that satisfies `ok`.
    template <class Pred>
    json wait_for(Pred ok, std::chrono::milliseconds timeout = kWait) {
        auto until = std::chrono::steady_clock::now() + timeout;
        std::uint64_t seen = report_.is_null() ? 0 : report_["frame"].get<std::uint64_t>();
        while (std::chrono::steady_clock::now() < until) {
            if (auto r = read_report(); r && (*r)["frame"].get<std::uint64_t>() > seen && ok(*r)) {
                report_ = *r;
                return *r;
            }
            std::this_thread::sleep_for(15ms);
        }
        return json();
    }

    // Waits until no new frame has come for a while, so the screen and the frame file agree.
    void settle() {
        const auto until = std::chrono::steady_clock::now() + kWait;
        std::uint64_t last = 0;
        for (int quiet = 0; quiet < 10 && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(30ms);
            auto r = read_report();
            std::uint64_t f = r ? (*r)["frame"].get<std::uint64_t>() : 0;
            quiet = f == last ? quiet + 1 : 0;
            last = f;
        }
        if (auto r = read_report()) report_ = *r;
    }

    static const json* node(const json& report, const std::string& id) {
        for (const auto& kid : report["tree"]["children"])
            if (kid["id"] == id) return &kid;
        return nullptr;
    }
    static std::string value(const json& report, const std::string& id) {
        const json* n = node(report, id);
        return n && n->contains("value") ? (*n)["value"].get<std::string>() : std::string("<none>");
    }
    // Centre of a node's rectangle in logical pixels.
    std::pair<double, double> centre(const std::string& id) {
        const json* n = node(report_, id);
        if (!n) return {-1, -1};
        const auto& r = (*n)["rect"];
        return {(r[0].get<double>() + r[2].get<double>()) / 2, (r[1].get<double>() + r[3].get<double>()) / 2};
    }

    void click(double x_px, double y_px) {
        sh("xdotool mousemove --window " + window_ + " " + std::to_string(static_cast<int>(x_px)) + " " +
           std::to_string(static_cast<int>(y_px)) + " click 1");
    }

    void expect_screen_equals_frame() {
        settle();
        const fs::path screen = dir_ / "screen.png";
        sh("import -window " + window_ + " " + screen.string());
        ASSERT_TRUE(fs::exists(screen));
        int status = -1;
        std::string differing =
            sh("compare -metric AE " + screen.string() + " " + (dir_ / "frame.png").string() + " null: 2>&1", &status);
        EXPECT_EQ(differing, "0") << "pixels differ between the window and the rendered frame";
    }

    fs::path dir_;
    pid_t pid_ = -1;
    json report_;
    std::string window_;
};

TEST_F(ProbeWindow, OpensWithTitleAndSizeAndTakesClicksAndTyping) {
    start(1, false);
    EXPECT_EQ(sh("xdotool getwindowname " + window_), "Vesk probe");
    EXPECT_NE(sh("xdotool getwindowgeometry " + window_).find("Geometry: 1280x800"), std::string::npos);
    EXPECT_EQ(report_["window"]["width"], 1280.0);
    EXPECT_EQ(report_["scale"], 1.0);

    auto [bx, by] = centre("probe.button");
    click(bx, by);
    auto r = wait_for([](const json& j) { return node(j, "probe.button")->at("label") == "Clicks: 1"; });
    ASSERT_FALSE(r.is_null()) << "the click did not reach the button";
    EXPECT_EQ(value(r, "probe.pointer"), "560.0,70.0");

    // Into the text field: typing and a Backspace. Characters beyond ASCII come in through the
    // clipboard below: xdotool types those by remapping a key for a moment, which races with
    // the client reading its keymap.
    click(60, 58);
    ASSERT_FALSE(wait_for([](const json& j) { return value(j, "probe.focus") == "input"; }).is_null());
    sh(kWaitCommand + "xdotool windowfocus --sync " + window_);
    sh("xdotool type --delay 30 'Fix 1 x'");
    sh("xdotool key BackSpace");
    r = wait_for([](const json& j) { return value(j, "probe.input") == "Fix 1 "; });
    ASSERT_FALSE(r.is_null()) << "typed text did not arrive: " << value(*read_report(), "probe.input");

    // A click puts the caret at the nearest character boundary: far right is the end, the left
    // edge of the text the start. (Clicks stay 32 px apart, or SDL counts a double click.)
    click(430, 58);
    EXPECT_FALSE(wait_for([](const json& j) { return value(j, "probe.selection") == "6,6"; }).is_null());
    click(40 + 8 + 1, 58);
    EXPECT_FALSE(wait_for([](const json& j) { return value(j, "probe.selection") == "0,0"; }).is_null());

    // Paste in from the system clipboard, copy out to it.
    sh("printf 'grüße ✓' | xclip -selection clipboard -i >/dev/null 2>&1");
    sh("xdotool key End ctrl+v");
    r = wait_for([](const json& j) { return value(j, "probe.input") == "Fix 1 grüße ✓"; });
    EXPECT_FALSE(r.is_null()) << value(*read_report(), "probe.input");
    sh("xdotool key ctrl+a ctrl+c");
    EXPECT_FALSE(wait_for([](const json& j) { return value(j, "probe.selection") == "0,17"; }).is_null());
    // The copy may be handled a frame after the selection; ask until the window owns the clipboard.
    EXPECT_EQ(sh_until("timeout 20 xclip -o -selection clipboard", "Fix 1 grüße ✓"), "Fix 1 grüße ✓");
    // Selecting also offers the text as the primary selection.
    EXPECT_EQ(sh_until("timeout 20 xclip -o -selection primary", "Fix 1 grüße ✓"), "Fix 1 grüße ✓");

    // Escape leaves the field; the next character reaches the widget itself.
    sh("xdotool key Escape");
    sh("xdotool type 2");
    r = wait_for([](const json& j) { return value(j, "probe.keys") == "2"; });
    EXPECT_FALSE(r.is_null()) << value(*read_report(), "probe.keys");

    // A resize reaches the layout as the new logical size.
    sh("xdotool windowsize " + window_ + " 900 700");
    r = wait_for([](const json& j) { return j["window"]["width"] == 900.0; });
    ASSERT_FALSE(r.is_null()) << "the resize was not laid out";
    EXPECT_EQ(r["window"]["height"], 700.0);

    EXPECT_EQ(stop(pid_), 0) << "SIGTERM should end the loop cleanly";
    pid_ = -1;
}

TEST_F(ProbeWindow, ScreenshotEqualsTheRenderedFrame) {
    start(1);
    auto [bx, by] = centre("probe.button");
    click(bx, by);
    ASSERT_FALSE(wait_for([](const json& j) { return node(j, "probe.button")->at("label") == "Clicks: 1"; }).is_null());
    click(60, 58);
    sh(kWaitCommand + "xdotool windowfocus --sync " + window_);
    sh("xdotool type --delay 30 'shot'");
    ASSERT_FALSE(wait_for([](const json& j) { return value(j, "probe.input") == "shot"; }).is_null());
    expect_screen_equals_frame();
}

TEST_F(ProbeWindow, ScaleTwoDoublesPixelsButNotLogicalPositions) {
    start(2);
    EXPECT_NE(sh("xdotool getwindowgeometry " + window_).find("Geometry: 2560x1600"), std::string::npos);
    EXPECT_EQ(report_["scale"], 2.0);
    EXPECT_EQ(report_["window"]["width"], 1280.0);

    auto [bx, by] = centre("probe.button");
    click(bx * 2, by * 2);
    auto r = wait_for([](const json& j) { return node(j, "probe.button")->at("label") == "Clicks: 1"; });
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(value(r, "probe.pointer"), "560.0,70.0");

    click(60 * 2, 58 * 2);
    ASSERT_FALSE(wait_for([](const json& j) { return value(j, "probe.focus") == "input"; }).is_null());
    sh(kWaitCommand + "xdotool windowfocus --sync " + window_);
    sh("xdotool type --delay 30 'scaled'");
    EXPECT_FALSE(wait_for([](const json& j) { return value(j, "probe.input") == "scaled"; }).is_null());

    expect_screen_equals_frame();
}

}  // namespace
