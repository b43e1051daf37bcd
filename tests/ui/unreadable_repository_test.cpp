// A repository that is there but cannot be read, or read whole, is never shown as empty or as it
// was: the window shows why, in its accessibility tree too, keeps the path ready to open again,
// and refuses every change asked of it with the same words.
#include "app/commands.hpp"
#include "git/repository_access.hpp"
#include "support/app_fixture.hpp"
#include "support/window_frame.hpp"
#include "ui/tarvel_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::WindowFrame;
using vesk_ui::access::AccessNode;

constexpr std::uint8_t repo_kind = 1;
constexpr std::string_view op_id = "tarvel.operation";

// The window's children as "id label", and the status node's whole value.
struct Told {
    std::vector<std::string> lines;
    std::string status_value;
};

Told told(const TarvelApp& app) {
    Told out;
    const AccessNode root = *app.accessibility();
    for (const AccessNode& child : root.children) {
        out.lines.push_back(fmt::format("{} {}", child.id, child.label));
        if (child.id == "git.status") out.status_value = child.value.value_or("");
    }
    return out;
}

bool has_line_starting(const Told& t, std::string_view prefix) {
    return std::ranges::any_of(t.lines, [&](const std::string& line) { return line.starts_with(prefix); });
}

// a.txt committed twice, changed in the work tree.
struct Repo {
    TempRepo repo;
    std::string head;
    Repo() {
        repo.commit_file("a.txt", "one\n", "first");
        head = repo.commit_file("a.txt", "two\n", "second");
        repo.write("a.txt", "three\n");
    }
    void delete_head_commit() const {
        std::filesystem::remove(repo.path() / ".git/objects" / head.substr(0, 2) / head.substr(2));
    }
};

TarvelApp started_on(const TempRepo& repo) {
    const auto env = testing::ScopedEnv{{"TARVEL_REPO", repo.path_text()},
                               {"TARVEL_SAMPLE", std::nullopt},
                               {"TARVEL_SCREEN", std::nullopt},
                               {"TARVEL_SPLIT", std::nullopt},
                               {"TARVEL_FLAP_OPEN", std::nullopt}};
    return tarvel_app_from_environment();
}

TEST(UnreadableRepository, StartUpShowsWhyAndTheOperationsGiveTheSameWords) {
    struct Case {
        std::string name;
        std::function<void(const Repo&)> damage;
        std::function<std::string(const Repo&, const std::string&)> line;  // the status line, from git's words
        std::string git_says;                          // a part of git's refusal
        std::string cause;                             // a part of what the rest of the chain says
    };
    const Case cases[] = {
        {"config syntax error", [](const Repo& r) { r.repo.write(".git/config", r.repo.read(".git/config") + "[core\n"); },
         [](const Repo& r, const std::string& said) {
             std::smatch line;
             EXPECT_TRUE(std::regex_search(said, line, std::regex("bad config line ([0-9]+) in file .git/config")));
             return fmt::format("bad config line {} in file {}/.git/config", line[1].str(), r.repo.path_text());
         },
         "fatal: bad config line", "missing ']'"},
        {"HEAD's commit deleted", [](const Repo& r) { r.delete_head_commit(); },
         [](const Repo&, const std::string&) { return std::string("bad object HEAD"); }, "fatal: bad object HEAD", "object not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Repo r;
        c.damage(r);
        const std::string git_status = r.repo.git_result("status --porcelain 2>&1").output;
        const std::string line = c.line(r, git_status);
        EXPECT_NE(git_status.find(c.git_says), std::string::npos) << git_status;

        WindowFrame w(std::make_unique<TarvelApp>(started_on(r.repo)), 1280, 800);
        w.draw();
        TarvelApp& app = w.app();
        EXPECT_TRUE(shows_no_repository(app.workspace));
        EXPECT_EQ(app.path_input.text(), r.repo.path_text()) << "ready to open again";
        EXPECT_TRUE(w.shows(line));
        const Told t = told(app);
        EXPECT_TRUE(has_line_starting(t, "git.status " + line)) << fmt::format("{}", fmt::join(t.lines, "\n"));
        EXPECT_TRUE(t.status_value.starts_with(line + ": ")) << t.status_value;
        EXPECT_NE(t.status_value.find(c.cause), std::string::npos) << t.status_value;
        EXPECT_FALSE(has_line_starting(t, "git.changes.commit"));

        const std::string status_before = r.repo.git_result("status --porcelain 2>&1").output;
        for (const char* json : {R"("StageAll")", R"({"Commit":{"message":"m"}})", R"({"CreateBranch":{"name":"b"}})"}) {
            const auto outcome = app.execute_operation(repo_kind, op_id, json);
            EXPECT_EQ(outcome.kind, vesk_actions::operation::OperationOutcome::Kind::Error) << json;
            EXPECT_EQ(outcome.error, line) << json;
        }
        const auto fetch = app.dispatch_operation_action(vesk_actions::operation::CompletionToken::random(), repo_kind, op_id,
                                                         R"({"Fetch":{"remote":"origin"}})");
        EXPECT_EQ(fetch.error, line);
        EXPECT_EQ(r.repo.git_result("status --porcelain 2>&1").output, status_before);
    }
}

TEST(UnreadableRepository, TheOpenButtonNamesTheCauseNotAMissingRepository) {
    Repo shown;
    TempRepo refused;
    refused.commit_file("b.txt", "b\n", "base");
    refused.git("config core.repositoryformatversion 1");
    refused.git("config extensions.refStorage reftable");
    AppState app = testing::app_for(shown.repo);
    EXPECT_FALSE(open_repository(app, refused.path_text()).has_value());
    ASSERT_TRUE(app.status_message);
    EXPECT_EQ(*app.status_message, "unknown repository extension found: refstorage");
    EXPECT_EQ(repository_root(app.workspace), shown.repo.path()) << "the shown repository stays";
    // Where nothing is there at all, it says so.
    testing::TempDir empty;
    EXPECT_FALSE(open_repository(app, empty.path().string()).has_value());
    EXPECT_EQ(*app.status_message, "No git repository at " + empty.path().string());
}

TEST(UnreadableRepository, AReloadThatCannotReadAPartShowsWhyInPlaceOfThePicture) {
    Repo r;
    auto app = std::make_unique<TarvelApp>(testing::app_for(r.repo));
    ASSERT_FALSE(app->snapshot.unstaged.empty());
    WindowFrame w(std::move(app), 1280, 800);
    w.draw();
    r.delete_head_commit();
    const std::string index = r.repo.read(".git/index");
    refresh_snapshot(w.app());
    w.draw();
    TarvelApp& shown = w.app();
    EXPECT_TRUE(shows_no_repository(shown.workspace));
    EXPECT_TRUE(shown.snapshot.unstaged.empty() && shown.snapshot.history.empty()) << "nothing of the old picture";
    const Told t = told(shown);
    EXPECT_TRUE(has_line_starting(t, "git.status bad object HEAD")) << fmt::format("{}", fmt::join(t.lines, "\n"));
    const auto outcome = shown.execute_operation(repo_kind, op_id, R"("StageAll")");
    EXPECT_EQ(outcome.error, "bad object HEAD");
    EXPECT_EQ(r.repo.read(".git/index"), index) << "nothing staged";
}

}  // namespace
}  // namespace tarvel
