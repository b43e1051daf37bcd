// Tarvel in a real window under Xvfb, used as a person would: xdotool clicks and types, and after
// every step the git CLI says what happened. Where to click comes from a headless frame of the
// same state at the same size, which lays out exactly as the window does.
#include "support/app_fixture.hpp"
#include "git/shell_quote.hpp"
#include "support/temp_repo.hpp"
#include "support/window_frame.hpp"
#include "support/x_session.hpp"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#ifndef TARVEL_PROGRAM
#error "TARVEL_PROGRAM must name the program under test"
#endif

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::shell_output;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;
using testing::poll_until;
using testing::WindowFrame;
using vesk_ui::widgets::FlapTarget;

// Thirty numbered lines, those in `changed` reworded.
std::string numbered_lines(std::initializer_list<int> changed = {}) {
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += (std::find(changed.begin(), changed.end(), i) != changed.end() ? "changed " : "line ") +
                std::to_string(i) + "\n";
    return text;
}

class TarvelWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { x_ok_ = x_.start(); }

    void SetUp() override {
        ASSERT_TRUE(x_ok_) << "Xvfb did not start (is the xvfb package installed?)";
        repo_.commit_file("a.txt", numbered_lines(), "first");
    }
    void TearDown() override {
        if (pid_ > 0) testing::stop_process(pid_);
    }

    // `reaction_ms`: how long a frame must have been on screen before a press counts as aimed at it.
    void start(double scale = 1, int reaction_ms = 250) {
        scale_ = scale;
        const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        pid_ = testing::spawn_process(
            {TARVEL_PROGRAM},
            {"TARVEL_REPO=" + repo_.path_text(), "VESK_AUTOMATION_DUMP=" + report_path().string(),
             "VESK_REACTION_MS=" + std::to_string(reaction_ms),
             "XDG_STATE_HOME=" + state_.path().string(), "HOME=" + state_.path().string(), "GIT_CONFIG_NOSYSTEM=1",
             "GIT_CONFIG_GLOBAL=/dev/null", "LC_ALL=C.UTF-8", "VESK_SCALE=" + std::to_string(scale),
             // X11 and SDL keep allocations until exit; their leak reports are not ours.
             "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "detect_leaks=0"});
        ASSERT_TRUE(poll_until([&] { return frame_number() > 0; })) << "no frame was reported";
        window_ = shell_output("timeout 60 xdotool search --sync --onlyvisible --name '^Tarvel$' | head -n1");
        ASSERT_FALSE(window_.empty());
    }

    std::filesystem::path report_path() const { return state_.path() / "report.json"; }
    std::optional<nlohmann::json> report() const {
        std::ifstream in(report_path());
        if (!in) return std::nullopt;
        auto j = nlohmann::json::parse(in, nullptr, false);
        if (j.is_discarded()) return std::nullopt;
        return j;
    }
    std::uint64_t frame_number() const {
        auto r = report();
        return r ? (*r)["frame"].get<std::uint64_t>() : 0;
    }
    bool shows_control(const std::string& id) const {
        auto r = report();
        if (!r) return false;
        for (const auto& node : (*r)["tree"]["children"])
            if (node["id"].get<std::string>() == id) return true;
        return false;
    }
    std::string control_label(const std::string& id) const {
        auto r = report();
        if (!r) return {};
        for (const auto& node : (*r)["tree"]["children"])
            if (node["id"].get<std::string>() == id) return node["label"].get<std::string>();
        return {};
    }
    // The id of the change row the window shows selected.
    std::string selected_change() const {
        auto r = report();
        if (!r) return {};
        for (const auto& node : (*r)["tree"]["children"])
            if (node["selected"].get<bool>() && node["id"].get<std::string>().starts_with("git.change.open:"))
                return node["id"].get<std::string>();
        return {};
    }
    std::string control_value(const std::string& id) const {
        auto r = report();
        if (!r) return {};
        for (const auto& node : (*r)["tree"]["children"])
            if (node["id"].get<std::string>() == id && node.contains("value")) return node["value"].get<std::string>();
        return {};
    }
    double window_width() const {
        auto r = report();
        return r ? (*r)["window"]["width"].get<double>() : 0;
    }
    // Until no new frame has come for a while: animations have settled and events are handled.
    void settle() {
        std::uint64_t last = frame_number();
        int quiet = 0;
        poll_until([&] {
            const std::uint64_t now = frame_number();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            return quiet >= 15;
        });
    }

    // A headless frame of the state the window should now show.
    WindowFrame replica(int width, Screen screen, FlapTarget flap = FlapTarget::Auto) {
        auto app = std::make_unique<TarvelApp>(testing::app_started_on(repo_));
        app->screen = screen;
        app->flap.explicit_target = flap;
        WindowFrame w(std::move(app), width, 800);
        w.draw();
        return w;
    }

    void click(vesk_ui::Point at) {
        settle();
        shell_output("xdotool mousemove --window " + window_ + " " + std::to_string(static_cast<int>(at.x * scale_)) +
                     " " + std::to_string(static_cast<int>(at.y * scale_)) + " click 1");
    }
    void keys(const std::string& names) {
        shell_output("timeout 60 xdotool windowfocus --sync " + window_);
        shell_output("xdotool key --delay 40 " + names);
    }
    void type(const std::string& ascii) {
        shell_output("timeout 60 xdotool windowfocus --sync " + window_);
        shell_output("xdotool type --delay 30 " + single_quoted(ascii));
    }
    // Text beyond ASCII comes in through the clipboard: xdotool types it by remapping a key for a
    // moment, which races with the client reading its keymap.
    void paste(const std::string& text) {
        shell_output("printf %s " + single_quoted(text) + " | xclip -selection clipboard -i >/dev/null 2>&1");
        keys("ctrl+v");
    }
    bool git_says(const std::string& args, const std::string& want) {
        return poll_until([&] { return trimmed(repo_.git_result(args).output) == want; });
    }

    static Rect row_target(const TarvelApp& app, ChangeTargetKind kind, ChangeArea area, std::uint64_t index) {
        for (const auto& row : app.painted.change_rows)
            if (row.target.kind == kind && row.target.area == area && row.target.index == index) return row.rect;
        ADD_FAILURE() << "no such row target";
        return {};
    }

    // Clicks the control the accessibility tree names `id`, where the last frame drew it.
    void click_control(const std::string& id) {
        settle();
        auto r = report();
        ASSERT_TRUE(r);
        for (const auto& node : (*r)["tree"]["children"])
            if (node["id"].get<std::string>() == id) {
                const auto& rect = node["rect"];
                click({(rect[0].get<double>() + rect[2].get<double>()) / 2,
                       (rect[1].get<double>() + rect[3].get<double>()) / 2});
                return;
            }
        FAIL() << "no control " << id;
    }

    // What a window manager sends when the user closes the window.
    void ask_window_to_close() const {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(std::stoul(window_));
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
    }

    // The names in the git folder that a switch under way, or one cut off, leaves.
    std::vector<std::string> held_in_git_dir() const {
        std::vector<std::string> held;
        for (const auto& entry : std::filesystem::directory_iterator(repo_.path() / ".git")) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("tarvel-checkout-") || name.ends_with(".lock") || name == "index.tarvel")
                held.push_back(name);
        }
        if (std::filesystem::exists(repo_.path() / ".git/refs/heads/main.lock")) held.push_back("refs/heads/main.lock");
        return held;
    }
    bool switch_under_way() const {
        for (const std::string& name : held_in_git_dir())
            if (name.starts_with("tarvel-checkout-")) return true;
        return false;
    }

    // Ends the running window the way `how` names ("close" or "SIGTERM") and waits for its end.
    void end_window(const std::string& how) {
        if (how == "close") ask_window_to_close();
        else ::kill(pid_, SIGTERM);
        EXPECT_TRUE(poll_until([&] { return testing::process_exited(pid_); }, std::chrono::seconds(60)))
            << how << " did not end the program";
        pid_ = -1;
    }

    // Every file of the slow filter costs a twentieth of a second to write.
    void add_slow_filter() const {
        repo_.git("config filter.slow.smudge 'sleep 0.05; cat'");
        repo_.git("config filter.slow.clean cat");
        repo_.commit_file(".gitattributes", "*.slow filter=slow\n", "slow files");
    }

    inline static testing::XServer x_;
    inline static bool x_ok_ = false;
    TempRepo repo_;
    TempDir state_;
    pid_t pid_ = -1;
    double scale_ = 1;
    std::string window_;
};

TEST_F(TarvelWindow, StageCommitSwitchBranchDiscardAndNarrowFlap) {
    repo_.write("a.txt", numbered_lines({2, 28}));
    repo_.write("b.txt", "new file\n");
    start();
    EXPECT_EQ(shell_output("xdotool getwindowname " + window_), "Tarvel");
    EXPECT_NE(shell_output("xdotool getwindowgeometry " + window_).find("Geometry: 1280x800"), std::string::npos);

    // Stage the untracked file with its row button.
    {
        WindowFrame w = replica(1280, Screen::Changes);
        click(row_target(w.app(), ChangeTargetKind::ToggleFile, ChangeArea::Untracked, 0).center());
        EXPECT_TRUE(git_says("status --porcelain", " M a.txt\nA  b.txt")) << repo_.git("status --porcelain");
    }
    // Commit it with a message typed and pasted into the commit box, then Enter.
    {
        WindowFrame w = replica(1280, Screen::Changes);
        click(w.app().commit_input.placed().center());
        type("Add b ");
        paste(
            "gr\xc3\xbc\xc3\x9f"
            "e \xe4\xbd\xa0\xe5\xa5\xbd");
        keys("Return");
        EXPECT_TRUE(git_says("log -1 --format=%s",
                             "Add b gr\xc3\xbc\xc3\x9f"
                             "e \xe4\xbd\xa0\xe5\xa5\xbd"))
            << repo_.git("log -1 --format=%s");
        EXPECT_EQ(trimmed(repo_.git("status --porcelain")), " M a.txt");
    }
    // A commit shows the History screen; after Escape leaves the box, "3" goes to Branches, where
    // a branch is typed and made.
    {
        keys("Escape 3");
        WindowFrame w = replica(1280, Screen::Branches);
        ASSERT_FALSE(w.app().painted.branch_input_rect.empty());
        click(w.app().painted.branch_input_rect.center());
        type("feature-x");
        keys("Return");
        EXPECT_TRUE(git_says("branch --list feature-x --format='%(refname:short)'", "feature-x"));
        EXPECT_EQ(trimmed(repo_.git("rev-parse --abbrev-ref HEAD")), "feature-x");  // made and checked out
    }
    // Back to Changes with "1"; the second hunk of a.txt is discarded with two clicks.
    {
        keys("Escape 1");
        WindowFrame w = replica(1280, Screen::Changes);
        std::optional<Rect> discard;
        for (const auto& zone : w.app().painted.hunk_zones)
            if (zone.hunk == 1 && zone.action == HunkAction::Discard) discard = zone.rect;
        ASSERT_TRUE(discard) << "no Discard button for the second hunk";
        click(discard->center());
        settle();
        EXPECT_NE(repo_.read("a.txt").find("changed 28"), std::string::npos) << "the first click only arms";
        click(discard->center());
        EXPECT_TRUE(poll_until([&] { return repo_.read("a.txt") == numbered_lines({2}); })) << repo_.read("a.txt");
        EXPECT_EQ(trimmed(repo_.git("status --porcelain")), " M a.txt");
    }
    // At 700 pixels the lists leave for the flap; the toggle brings them back over the diff.
    {
        shell_output("xdotool windowsize " + window_ + " 700 800");
        ASSERT_TRUE(poll_until([&] { return window_width() == 700; })) << "the resize was not laid out";
        WindowFrame closed = replica(700, Screen::Changes);
        ASSERT_FALSE(closed.app().painted.nav_toggle_rect.empty());
        click(closed.app().painted.nav_toggle_rect.center());
        WindowFrame open = replica(700, Screen::Changes, FlapTarget::Open);
        click(row_target(open.app(), ChangeTargetKind::ToggleFile, ChangeArea::Unstaged, 0).center());
        EXPECT_TRUE(git_says("status --porcelain", "M  a.txt"));
    }
    EXPECT_EQ(testing::stop_process(pid_), 0) << "SIGTERM should end the window cleanly";
    pid_ = -1;
}

// 2,500 untracked files make every reload slow enough that a second press lands while it runs
// (an attributes file keeps them on libgit2's per-file path, the slow one); the reload moves
// "Stage all" under the pointer, and that press must not act on it.
TEST_F(TarvelWindow, APressMadeDuringAReloadDoesNotActOnTheReloadedLayout) {
    repo_.commit_file(".gitattributes", "*.bin binary\n", "attributes");
    repo_.commit_file("b.txt", numbered_lines(), "b");
    repo_.commit_file("c.txt", numbered_lines(), "c");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo_.write(name, numbered_lines({5}));
    repo_.write("s.txt", "staged\n");
    repo_.git("add s.txt");
    for (int i = 0; i < 2500; ++i) repo_.write(fmt::format("u{:04}.txt", i), "untracked\n");
    start();
    WindowFrame w = replica(1280, Screen::Changes);
    const vesk_ui::Point plus = row_target(w.app(), ChangeTargetKind::ToggleFile, ChangeArea::Unstaged, 0).center();
    shell_output("timeout 60 xdotool windowfocus --sync " + window_);
    settle();
    // The press stages a.txt and reloads; a second press and an arrow key follow while it runs.
    shell_output(fmt::format("xdotool mousemove --window {} {} {} click 1 sleep 0.15 click 1 key Down", window_,
                             static_cast<int>(plus.x), static_cast<int>(plus.y)));
    // Until a frame shows the reload; what was queued behind it is handled right after.
    EXPECT_TRUE(poll_until([&] { return shows_control("git.change.open:Staged:a.txt"); }));
    settle();
    const std::string staged = trimmed(repo_.git("diff --cached --name-only"));
    EXPECT_TRUE(staged == "a.txt\ns.txt") << std::count(staged.begin(), staged.end(), '\n') + 1 << " files staged";
    // The reload selected the first staged entry, and the arrow did not move on from it.
    EXPECT_EQ(selected_change(), "git.change.open:Staged:a.txt");
}

// A press that reaches the window just after a reloaded frame did was aimed at the picture before
// it, the only one the user could have seen. Here the reload adds the staged list above and moves
// "Stage all" down, leaving nothing where it was; the reaction time is long, so that the press
// lands within it however slow the machine is.
TEST_F(TarvelWindow, APressJustAfterAReloadedFrameActsOnThePictureBefore) {
    repo_.commit_file("b.txt", numbered_lines(), "b");
    repo_.write("a.txt", numbered_lines({3}));
    repo_.write("b.txt", numbered_lines({4}));
    repo_.write("u.txt", "untracked\n");
    const vesk_ui::Point stage_all = [&] {
        WindowFrame w = replica(1280, Screen::Changes);
        return row_target(w.app(), ChangeTargetKind::StageAllLink, ChangeArea::Unstaged, 0).center();
    }();
    start(1, 5000);
    settle();
    repo_.git("add a.txt");  // elsewhere, while the window shows the picture before
    {
        WindowFrame after = replica(1280, Screen::Changes);
        ASSERT_FALSE(first_change_hit(after.app().painted.change_rows, stage_all.x, stage_all.y))
            << "the reloaded picture must have nothing under the press";
    }
    const std::string root = shell_output("xwininfo -root | awk '/Window id:/ {print $4}'");
    shell_output("timeout 60 xdotool windowfocus --sync " + root);
    shell_output("timeout 60 xdotool windowfocus --sync " + window_);
    ASSERT_TRUE(poll_until([&] { return shows_control("git.change.open:Staged:a.txt"); }, testing::long_wait,
                           std::chrono::milliseconds(2)));
    shell_output(fmt::format("xdotool mousemove --window {} {} {} click 1", window_, static_cast<int>(stage_all.x),
                             static_cast<int>(stage_all.y)));
    EXPECT_TRUE(git_says("status --porcelain", "M  a.txt\nM  b.txt\nA  u.txt")) << repo_.git("status --porcelain");
    EXPECT_NE(control_label("git.status"), "the view changed; nothing was done");
}

// A checkout and an edit made in a terminal show when the user comes back to the window: by its
// focus, or by its being shown again after it was hidden; not while it stays in front.
TEST_F(TarvelWindow, ComingBackAfterACheckoutElsewhereShowsTheBranchAndChanges) {
    start();
    keys("3");  // the first focus after start, to the Branches screen
    ASSERT_TRUE(poll_until([&] { return control_label("git.status") == "0 pending changes"; }));
    repo_.git("checkout -q -b other");
    repo_.write("a.txt", numbered_lines({7}));
    repo_.write("b.txt", "new file\n");
    keys("3");  // in front all along: nothing reloads
    settle();
    EXPECT_EQ(control_label("git.status"), "0 pending changes");
    EXPECT_FALSE(shows_control("git.branch.checkout:main"));

    const std::string root = shell_output("xwininfo -root | awk '/Window id:/ {print $4}'");
    ASSERT_FALSE(root.empty());
    shell_output("timeout 60 xdotool windowfocus --sync " + root);
    shell_output("timeout 60 xdotool windowfocus --sync " + window_);
    EXPECT_TRUE(poll_until([&] { return control_label("git.status") == "2 pending changes"; }))
        << control_label("git.status");
    EXPECT_TRUE(shows_control("git.branch.checkout:main"));  // main is no longer the current branch
    EXPECT_FALSE(shows_control("git.branch.checkout:other"));

    // Hidden, then shown again.
    shell_output("timeout 60 xdotool windowunmap --sync " + window_);
    repo_.git("checkout -q main");
    repo_.git("add b.txt");
    shell_output("timeout 60 xdotool windowmap --sync " + window_);
    EXPECT_TRUE(poll_until([&] { return shows_control("git.branch.checkout:other"); }));
    EXPECT_FALSE(shows_control("git.branch.checkout:main"));
    EXPECT_EQ(control_label("git.status"), "2 pending changes");
}

// Coming back to an unchanged repository: the frames drawn while the check runs show what is on
// screen already, and none of them is painted.
TEST_F(TarvelWindow, ComingBackToAnUnchangedRepositoryPaintsNoFrame) {
    start();
    keys("2");
    settle();
    const auto painted = [&] {
        auto r = report();
        return r ? (*r)["painted"].get<std::uint64_t>() : 0;
    };
    const std::uint64_t frames_before = frame_number(), painted_before = painted();
    ASSERT_GT(painted_before, 0u);
    const std::string root = shell_output("xwininfo -root | awk '/Window id:/ {print $4}'");
    for (int i = 0; i < 3; ++i) {
        shell_output("timeout 60 xdotool windowfocus --sync " + root);
        shell_output("timeout 60 xdotool windowfocus --sync " + window_);
        settle();
    }
    EXPECT_GT(frame_number(), frames_before) << "the returns were not seen";
    EXPECT_EQ(painted(), painted_before);
}

// A five-megabyte commit message shown in the commit detail: frames keep coming, and SIGTERM
// ends the window as at any other time.
TEST_F(TarvelWindow, AFiveMegabyteMessageKeepsTheWindowAnsweringAndSigtermEndsIt) {
    std::string message;
    while (message.size() < 2'500'000) message += "summary ";
    message += "\n\n";
    while (message.size() < 5'000'000) message += std::string(70, 'b') + " body line\n";
    repo_.write(".git/MSG", message);
    repo_.write("b.txt", "b\n");
    repo_.git("add b.txt");
    repo_.git("commit -q --cleanup=verbatim -F .git/MSG");
    start();
    keys("2");  // the History screen, with the newest commit's detail
    ASSERT_TRUE(poll_until([&] {
        auto r = report();
        if (!r) return false;
        for (const auto& node : (*r)["tree"]["children"])
            if (node["id"].get<std::string>().starts_with("git.commit:") && node["selected"].get<bool>()) return true;
        return false;
    })) << "no frame showed the History screen";
    EXPECT_EQ(testing::stop_process(pid_, std::chrono::seconds(10)), 0) << "SIGTERM should end the window";
    pid_ = -1;
}

// A paste of 2 MiB, which the clipboard's owner sends in parts, arrives whole in the commit box.
TEST_F(TarvelWindow, ALargePasteArrivesWhole) {
    std::string message = "Large paste\n\n";
    while (message.size() < 2 * 1024 * 1024) message += std::string(70, 'p') + " pasted line\n";
    repo_.write(".git/PASTE", message);
    repo_.write("b.txt", "b\n");
    repo_.git("add b.txt");
    start();
    WindowFrame w = replica(1280, Screen::Changes);
    click(w.app().commit_input.placed().center());
    shell_output("xclip -selection clipboard -i < " + single_quoted((repo_.path() / ".git" / "PASTE").string()) +
                 " >/dev/null 2>&1");
    keys("ctrl+v");
    keys("Return");
    EXPECT_TRUE(git_says("log -1 --format=%s", "Large paste")) << repo_.git("log -1 --format=%s");
    EXPECT_EQ(repo_.git("log -1 --format=%B"), message + "\n");
}

// A program that owns the clipboard and never answers: the window goes on drawing while it waits,
// gives up after its bound and says so in the status line, and what was typed after the paste
// still lands, after it.
TEST_F(TarvelWindow, AClipboardOwnerThatNeverAnswersHoldsUpNoFrameAndIsReported) {
    repo_.write("b.txt", "b\n");
    repo_.git("add b.txt");
    start();
    WindowFrame w = replica(1280, Screen::Changes);
    click(w.app().commit_input.placed().center());
    const std::string owner =
        shell_output("printf stuck | xclip -selection clipboard -i -quiet >/dev/null 2>&1 & echo $!");
    ASSERT_FALSE(owner.empty());
    ASSERT_TRUE(poll_until([&] { return shell_output("timeout 2 xclip -selection clipboard -o") == "stuck"; }));
    shell_output("kill -STOP " + owner);
    keys("ctrl+v");
    type("x");
    // Pointer moves are drawn while the paste waits: well within the bound, frames come.
    const std::uint64_t before = frame_number();
    const auto asked = std::chrono::steady_clock::now();
    for (int i = 0; i < 5 && frame_number() == before; ++i) {
        shell_output("xdotool mousemove --window " + window_ + " " + std::to_string(600 + 40 * i) + " 400");
        poll_until([&] { return frame_number() > before; }, std::chrono::milliseconds(150));
    }
    EXPECT_GT(frame_number(), before) << "no frame while the paste waited";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
    EXPECT_TRUE(poll_until([&] { return control_label("git.status").find("nothing was pasted") != std::string::npos; }))
        << control_label("git.status");
    EXPECT_TRUE(poll_until([&] { return control_value("git.commit-message") == "x"; }))
        << control_value("git.commit-message");
    shell_output("kill -CONT " + owner + "; kill " + owner);
}

TEST_F(TarvelWindow, AtScaleTwoClicksOnDoubledPixelsReachTheSameControls) {
    repo_.write("b.txt", "new file\n");
    start(2);
    EXPECT_NE(shell_output("xdotool getwindowgeometry " + window_).find("Geometry: 2560x1600"), std::string::npos);
    WindowFrame w = replica(1280, Screen::Changes);
    click(row_target(w.app(), ChangeTargetKind::ToggleFile, ChangeArea::Untracked, 0).center());
    EXPECT_TRUE(git_says("status --porcelain", "A  b.txt")) << repo_.git("status --porcelain");
}

// A pull that writes 150 files through a slow filter, the window closed (or SIGTERM sent) while
// its switch runs: the program ends only after the switch stopped and took itself back, its
// branch lock, index lock and rollback folder gone, so git can pull right after.
TEST_F(TarvelWindow, ClosingDuringAPullTakesTheSwitchBackAndReleasesItsLocks) {
    add_slow_filter();
    TempDir remote;
    const std::string url = (remote.path() / "remote.git").string();
    shell_output("git init -q --bare -b main " + single_quoted(url));
    repo_.git("remote add origin " + single_quoted(url));
    repo_.git("push -q -u origin main");
    const std::string other = (remote.path() / "other").string();
    shell_output("git clone -q " + single_quoted(url) + " " + single_quoted(other));
    for (int i = 0; i < 150; ++i) {
        const auto file = std::filesystem::path(other) / fmt::format("d{}/f{:03}.slow", i % 4, i);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "x\n";
    }
    shell_output("cd " + single_quoted(other) + " && git add -A && git -c user.name=O -c user.email=o@example.com commit -qm many && git push -q origin main");
    repo_.git("fetch -q");
    const std::string before = trimmed(repo_.git("rev-parse HEAD"));
    for (const std::string how : {"close", "SIGTERM"}) {
        start();
        keys("3");
        click_control("git.remote.pull");
        ASSERT_TRUE(poll_until([&] { return switch_under_way(); }, std::chrono::seconds(60))) << how;
        end_window(how);
        EXPECT_EQ(held_in_git_dir(), std::vector<std::string>{}) << how;
        EXPECT_EQ(repo_.git("status --porcelain"), "") << how;
        const std::string now = trimmed(repo_.git("rev-parse HEAD"));
        EXPECT_TRUE(now == before || now == trimmed(repo_.git("rev-parse origin/main"))) << how;
        const auto pulled = repo_.git_result("pull -q --ff-only");
        EXPECT_EQ(pulled.status, 0) << how << ": " << pulled.output;
        repo_.git("reset -q --hard " + before);
    }
}

// The same for a checkout, which runs on the window's thread: the close or SIGTERM is seen while
// the switch runs, not after it, and the switch is taken back: HEAD, index and files as before.
TEST_F(TarvelWindow, ClosingDuringACheckoutTakesItBackAndEnds) {
    add_slow_filter();
    repo_.git("checkout -q -b slow");
    for (int i = 0; i < 150; ++i) repo_.write(fmt::format("d{}/f{:03}.slow", i % 4, i), "x\n");
    repo_.git("add -A");
    repo_.git("commit -qm many");
    repo_.git("checkout -q main");
    for (const std::string how : {"close", "SIGTERM"}) {
        start();
        keys("3");
        click_control("git.branch.checkout:slow");
        ASSERT_TRUE(poll_until([&] { return switch_under_way(); }, std::chrono::seconds(60))) << how;
        end_window(how);
        EXPECT_EQ(held_in_git_dir(), std::vector<std::string>{}) << how;
        EXPECT_EQ(trimmed(repo_.git("rev-parse --abbrev-ref HEAD")), "main") << how;
        EXPECT_EQ(repo_.git("status --porcelain --untracked-files=all"), "") << how;
        EXPECT_FALSE(std::filesystem::exists(repo_.path() / "d0")) << how;
    }
}

}  // namespace
}  // namespace tarvel
