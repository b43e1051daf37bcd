// "tarvel.operation" requests through both entries on real repositories (effects checked with
// the git CLI) and in demonstration mode, with their kind, busy and lifecycle refusals.
#include "app/typed_operations.hpp"

#include "app/confirmation.hpp"
#include "app/controller.hpp"
#include "app/selection.hpp"
#include "app/remote_operations.hpp"
#include "app/resource_tree.hpp"
#include "app/sample_repository.hpp"
#include "app/typed_args.hpp"
#include "git/shell_quote.hpp"
#include "support/app_fixture.hpp"
#include "support/poll.hpp"
#include "support/remote_trio.hpp"
#include "support/repo_checks.hpp"
#include "transport/remote_task.hpp"

#include <vesk_i18n/i18n.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::trimmed;
using vesk_i18n::I18nManager;

constexpr std::uint8_t repo_kind = 1, nav_kind = 2;
constexpr std::string_view op_id = "tarvel.operation";

// One outcome as a line, so a table can say what it expects.
std::string text_of(const OperationOutcome& outcome) {
    switch (outcome.kind) {
    case OperationOutcome::Kind::Handled: return "handled";
    case OperationOutcome::Kind::NotHandled: return "not handled";
    case OperationOutcome::Kind::Error: break;
    }
    return "error: " + outcome.error;
}

std::string text_of(const DispatchOutcome& outcome) {
    if (outcome.kind == DispatchOutcome::Kind::Pending) return "pending";
    if (outcome.kind == DispatchOutcome::Kind::Handled) return "handled";
    if (outcome.kind == DispatchOutcome::Kind::NotHandled) return "not handled";
    return "error: " + outcome.error;
}

CompletionToken token_of(std::uint8_t first) {
    CompletionToken token;
    token.bytes.fill(9);
    token.bytes[0] = first;
    return token;
}

// a.txt committed and changed, s.txt staged, u.txt untracked, branch topic at main, one stash
// holding st.txt.
struct Fixture {
    TempRepo repo;
    AppState app;

    Fixture() {
        repo.commit_file("a.txt", "one\n", "first");
        repo.git("branch topic");
        repo.write("st.txt", "stashed\n");
        repo.git("add st.txt");
        repo.git("stash -q");
        repo.write("a.txt", "two\n");
        repo.write("s.txt", "new\n");
        repo.git("add s.txt");
        repo.write("u.txt", "untracked\n");
        app = testing::app_for(repo);
    }
};

constexpr std::string_view initial_status = " M a.txt\nA  s.txt\n?? u.txt\n";

TEST(TypedOperations, RepositoryOperationsOnARealRepository) {
    struct Case {
        const char* json;
        std::string_view outcome;
        std::string_view status;  // git status afterwards
        const char* check = "true";  // a further git CLI question
        std::string_view answer = "";
        const char* setup = "true";  // run before the application is built
    };
    const Case cases[] = {
        {R"("StageAll")", "handled", "M  a.txt\nA  s.txt\nA  u.txt\n"},
        {R"("UnstageAll")", "handled", " M a.txt\n?? s.txt\n?? u.txt\n"},
        {R"({"StageFile":{"path":"a.txt"}})", "handled", "M  a.txt\nA  s.txt\n?? u.txt\n"},
        {R"({"StageFile":{"path":"u.txt"}})", "handled", " M a.txt\nA  s.txt\nA  u.txt\n"},
        {R"({"StageFile":{"path":"s.txt"}})", "error: file is no longer unstaged", initial_status},
        {R"({"StageFile":{"path":"A.TXT"}})", "error: file is no longer unstaged", initial_status},
        {R"({"UnstageFile":{"path":"s.txt"}})", "handled", " M a.txt\n?? s.txt\n?? u.txt\n"},
        {R"({"UnstageFile":{"path":"a.txt"}})", "error: file is no longer staged", initial_status},
        {R"({"DiscardFile":{"path":"a.txt"}})", "handled", "A  s.txt\n?? u.txt\n", "cat a.txt", "one\n"},
        {R"({"DiscardFile":{"path":"u.txt"}})", "handled", " M a.txt\nA  s.txt\n", "ls", "a.txt\ns.txt\n"},
        {R"({"DiscardFile":{"path":"s.txt"}})", "error: file has no worktree changes", initial_status},
        {R"({"Commit":{"message":"Add s\n\nbody"}})", "handled", " M a.txt\n?? u.txt\n", "git log -1 --format=%B",
         "Add s\n\nbody\n\n"},  // committed with its last line ended, as by `git commit -m`
        {R"({"Commit":{"message":" \n\t "}})", "error: commit message cannot be empty", initial_status},
        {R"({"CreateBranch":{"name":"feature"}})", "handled", initial_status, "git branch --list feature",
         "* feature\n"},  // created and checked out
        {R"({"CreateBranch":{"name":"  "}})", "error: branch name cannot be empty", initial_status},
        {R"({"CreateBranch":{"name":"bad..name"}})", "error: create branch bad..name", initial_status,
         "git branch --format='%(refname:short)'", "main\ntopic\n"},
        {R"({"CheckoutBranch":{"name":"topic"}})", "handled", initial_status, "git symbolic-ref --short HEAD",
         "topic\n"},
        {R"({"DeleteBranch":{"name":"topic"}})", "handled", initial_status, "git branch --format='%(refname:short)'",
         "main\n"},
        {R"({"ApplyStash":{"index":0}})", "handled", "A  st.txt\n", "true", "", "git reset -q --hard && rm u.txt"},
        {R"({"SaveStash":{"message":""}})", "handled", "?? u.txt\n", "git stash list --format=%s | head -n 1",
         "On main: WIP\n"},
        {R"({"Fetch":{"remote":"origin"}})", "error: remote operations require lifecycle-aware action dispatch",
         initial_status},
        {R"({"Pull":{"remote":"origin"}})", "error: remote operations require lifecycle-aware action dispatch",
         initial_status},
        {R"({"Push":{"remote":"origin"}})", "error: remote operations require lifecycle-aware action dispatch",
         initial_status},
        {R"("ShowHistory")", "error: operation kind does not match Git operation", initial_status},
        {R"({"OpenCommit":{"id":"0"}})", "error: operation kind does not match Git operation", initial_status},
    };
    for (const Case& c : cases) {
        Fixture t;
        ASSERT_EQ(testing::run_in(t.repo.path(), c.setup).status, 0) << c.setup;
        t.app = testing::app_for(t.repo);
        const OperationOutcome outcome = execute_operation(t.app, repo_kind, op_id, c.json);
        EXPECT_EQ(text_of(outcome), c.outcome) << c.json;
        EXPECT_EQ(testing::status_of(t.repo), c.status) << c.json;
        EXPECT_EQ(testing::run_in(t.repo.path(), c.check).output, c.answer) << c.json;
        // The refusals of this entry are only returned; a failed Git operation is also shown.
        if (outcome.kind == OperationOutcome::Kind::Error) {
            const bool git_failure = c.outcome.starts_with("error: create");
            EXPECT_EQ(t.app.status_message, git_failure ? std::optional(outcome.error) : std::nullopt) << c.json;
        }
        // A success reloads the snapshot, which then lists what git lists.
        if (outcome.kind == OperationOutcome::Kind::Handled) {
            EXPECT_EQ(t.app.snapshot, load_repository_snapshot(t.repo.path())->snapshot) << c.json;
        }
    }
}

TEST(TypedOperations, FailuresReturnTheOperationsOwnOutcome) {
    {  // A failed Git operation shows its outermost context and returns it.
        Fixture t;
        t.repo.git("config --unset user.name");
        t.repo.git("config --unset user.email");
        const auto outcome = execute_operation(t.app, repo_kind, op_id, R"({"Commit":{"message":"Add s"}})");
        ASSERT_EQ(outcome.kind, OperationOutcome::Kind::Error);
        EXPECT_EQ(t.app.status_message, outcome.error);
        EXPECT_EQ(testing::status_of(t.repo), initial_status);
    }
    {  // Nothing staged: refused.
        Fixture t;
        t.repo.git("reset -q");
        t.app = testing::app_for(t.repo);
        EXPECT_EQ(text_of(execute_operation(t.app, repo_kind, op_id, R"({"Commit":{"message":"x"}})")),
                  "error: there are no staged changes to commit");
    }
    {  // A stash failure is returned without touching the status line.
        Fixture t;
        t.repo.git("stash -q -u");
        t.app = testing::app_for(t.repo);
        t.app.status_message = "kept";
        const auto outcome = execute_operation(t.app, repo_kind, op_id, R"({"SaveStash":{"message":"m"}})");
        EXPECT_EQ(outcome.kind, OperationOutcome::Kind::Error);
        EXPECT_TRUE(outcome.error.starts_with("git stash push")) << outcome.error;
        EXPECT_EQ(t.app.status_message, "kept");
    }
    {  // A stash apply is bound to the stash the list shows at that number: another program pushed
       // one since, so nothing is applied and the list is reloaded; asked again, the number names
       // the stash now shown.
        Fixture t;
        t.repo.git("stash push -q -m other");
        const std::string list = t.repo.git("stash list --format=%H");
        const auto outcome = execute_operation(t.app, repo_kind, op_id, R"({"ApplyStash":{"index":0}})");
        EXPECT_EQ(text_of(outcome), "error: stash list changed since it was shown");
        EXPECT_EQ(t.app.status_message, "stash list changed since it was shown");
        EXPECT_EQ(testing::status_of(t.repo), "?? u.txt\n");
        EXPECT_EQ(t.repo.git("stash list --format=%H"), list);
        EXPECT_EQ(t.app.snapshot, load_repository_snapshot(t.repo.path())->snapshot);
        EXPECT_EQ(text_of(execute_operation(t.app, repo_kind, op_id, R"({"ApplyStash":{"index":0}})")), "handled");
        EXPECT_EQ(testing::status_of(t.repo), " M a.txt\nA  s.txt\n?? u.txt\n");
    }
    {  // A discard is bound to the file as it was loaded, also one over the 1 MiB the diff reads.
        Fixture t;
        ASSERT_EQ(testing::run_in(t.repo.path(), "seq 1 200000 > big.log").status, 0);
        t.app = testing::app_for(t.repo);
        ASSERT_EQ(testing::run_in(t.repo.path(), "echo NEW >> big.log").status, 0);
        EXPECT_EQ(text_of(execute_operation(t.app, repo_kind, op_id, R"({"DiscardFile":{"path":"big.log"}})")),
                  "error: file changed since it was shown");
        EXPECT_EQ(trimmed(testing::run_in(t.repo.path(), "tail -n 1 big.log").output), "NEW");
    }
    {  // An earlier failure left in the status line does not turn a success into an error.
        Fixture t;
        t.app.status_message = "an earlier failure";
        EXPECT_EQ(text_of(execute_operation(t.app, repo_kind, op_id, R"({"StageFile":{"path":"a.txt"}})")), "handled");
        EXPECT_FALSE(t.app.status_message);
    }
}

TEST(TypedOperations, ReadingAndKindRefusalsChangeNothing) {
    struct Case {
        std::uint8_t kind;
        std::string_view id;
        const char* json;
        std::string outcome;
    };
    const Case cases[] = {
        {repo_kind, "tarvel.action", R"("StageAll")", "not handled"},
        {repo_kind, "tarvel.operation ", R"("StageAll")", "not handled"},
        {repo_kind, op_id, R"({"StageAll":)", "error: " + operation_from_json(R"({"StageAll":)").error()},
        {repo_kind, op_id, R"("Unknown")", "error: " + operation_from_json(R"("Unknown")").error()},
        {nav_kind, op_id, R"({"OpenChange":{"area":"staged"}})",
         "error: " + operation_from_json(R"({"OpenChange":{"area":"staged"}})").error()},
        {0, op_id, R"("StageAll")", "error: operation kind does not match Git operation"},
        {0, op_id, R"("ShowHistory")", "error: operation kind does not match Git operation"},
        {nav_kind, op_id, R"("StageAll")", "error: operation kind does not match Git operation"},
        {7, op_id, R"({"Commit":{"message":"x"}})", "error: operation kind does not match Git operation"},
    };
    for (const Case& c : cases) {
        Fixture t;
        const RepoSnapshot before = t.app.snapshot;
        EXPECT_EQ(text_of(execute_operation(t.app, c.kind, c.id, c.json)), c.outcome) << c.json;
        EXPECT_EQ(text_of(dispatch_operation_action(t.app, token_of(1), c.kind, c.id, c.json)), c.outcome) << c.json;
        EXPECT_EQ(testing::status_of(t.repo), initial_status) << c.json;
        EXPECT_EQ(t.app.snapshot, before) << c.json;
        EXPECT_EQ(t.app.screen, Screen::Changes) << c.json;
        EXPECT_FALSE(t.app.status_message) << c.json;
    }
}

TEST(TypedOperations, NavigationOperations) {
    Fixture t;
    t.repo.write("b c.txt", "x\n");
    t.repo.git("add 'b c.txt'");
    t.app = testing::app_for(t.repo);
    const std::string status = testing::status_of(t.repo);
    const std::string head = trimmed(t.repo.git("rev-parse HEAD"));
    struct Case {
        std::string json;
        std::string outcome;
        Screen screen;
        std::optional<ChangeArea> area;
        std::uint64_t index;
    };
    const Case cases[] = {
        {R"("ShowBranches")", "handled", Screen::Branches, ChangeArea::Staged, 0},
        {R"("ShowHistory")", "handled", Screen::History, ChangeArea::Staged, 0},
        {R"({"OpenChange":{"area":"untracked","path":"u.txt"}})", "handled", Screen::Changes, ChangeArea::Untracked, 0},
        {R"({"OpenChange":{"area":"unstaged","path":"a.txt"}})", "handled", Screen::Changes, ChangeArea::Unstaged, 0},
        {R"({"OpenChange":{"area":"Staged","path":"b c.txt"}})", "error: unknown change area", Screen::Changes,
         ChangeArea::Unstaged, 0},
        {R"({"OpenChange":{"area":"staged","path":"a.txt"}})", "error: changed file no longer exists", Screen::Changes,
         ChangeArea::Unstaged, 0},
        {R"({"OpenCommit":{"id":")" + head.substr(0, 7) + R"("}})",
         "error: commit is outside the current history window", Screen::Changes, ChangeArea::Unstaged, 0},
        {R"({"OpenCommit":{"id":")" + head + R"("}})", "handled", Screen::History, ChangeArea::Unstaged, 0},
        {R"("ShowChanges")", "handled", Screen::Changes, ChangeArea::Unstaged, 0},
        {R"({"OpenChange":{"area":"staged","path":"b c.txt"}})", "handled", Screen::Changes, ChangeArea::Staged, 0},
    };
    // One app through the whole table: a refusal leaves screen and selection as they were.
    t.app.status_message = "a failure the navigation ignores";
    for (const Case& c : cases) {
        t.app.diff_scroll = 40;
        EXPECT_EQ(text_of(execute_operation(t.app, nav_kind, op_id, c.json)), c.outcome) << c.json;
        EXPECT_EQ(t.app.screen, c.screen) << c.json;
        EXPECT_EQ(t.app.selected_area, c.area) << c.json;
        EXPECT_EQ(t.app.selected_index, c.index) << c.json;
        if (c.outcome == "handled" && c.json.find("OpenChange") != std::string::npos) {
            EXPECT_EQ(t.app.diff_scroll, 0) << c.json;
        }
    }
    EXPECT_EQ(t.app.history_selection, 0u);
    EXPECT_EQ(testing::status_of(t.repo), status);
}

TEST(TypedOperations, DemonstrationMode) {
    struct Case {
        std::uint8_t kind;
        const char* json;
        std::string_view outcome;
    };
    const Case cases[] = {
        {repo_kind, R"("StageAll")", "handled"},
        {repo_kind, R"("UnstageAll")", "handled"},
        {repo_kind, R"({"StageFile":{"path":"src/app.cc"}})", "handled"},
        {repo_kind, R"({"UnstageFile":{"path":"src/render/scene.cc"}})", "handled"},
        {repo_kind, R"({"UnstageFile":{"path":"src/app.cc"}})", "error: file is no longer staged"},
        {repo_kind, R"({"DiscardFile":{"path":"src/app.cc"}})",
         "error: discard is unavailable in the demonstration repository"},
        {repo_kind, R"({"DiscardFile":{"path":"no/such/file"}})", "error: file has no worktree changes"},
        {repo_kind, R"({"CreateBranch":{"name":"x"}})", "error: branch creation requires a real repository"},
        {repo_kind, R"({"SaveStash":{"message":"x"}})", "error: stashing requires a real repository"},
        {repo_kind, R"({"Commit":{"message":"Demo commit"}})", "handled"},
        // These do nothing in memory, also with an earlier failure in the status line.
        {repo_kind, R"({"CheckoutBranch":{"name":"main"}})", "handled"},
        {repo_kind, R"({"DeleteBranch":{"name":"main"}})", "handled"},
        {repo_kind, R"({"ApplyStash":{"index":0}})", "handled"},
        {repo_kind, R"({"Fetch":{"remote":"origin"}})",
         "error: remote operations require lifecycle-aware action dispatch"},
        {nav_kind, R"("ShowBranches")", "handled"},
        {nav_kind, R"("ShowHistory")", "handled"},
        {nav_kind, R"({"OpenChange":{"area":"untracked","path":"docs/rendering.md"}})", "handled"},
        {nav_kind, R"({"OpenCommit":{"id":"no such commit"}})", "error: commit is outside the current history window"},
    };
    for (const Case& c : cases) {
        AppState app = build_app_state(build_sample_repository());
        app.status_message = "an earlier failure";
        EXPECT_EQ(text_of(execute_operation(app, c.kind, op_id, c.json)), c.outcome) << c.json;
    }

    AppState app = build_app_state(build_sample_repository());
    const auto untracked = app.snapshot.untracked.front().path;
    const auto staged = app.snapshot.staged.size();
    EXPECT_EQ(
        text_of(execute_operation(app, repo_kind, op_id, operation_to_json(TarvelOperation::StageFile{untracked}))),
        "handled");
    EXPECT_EQ(app.snapshot.staged.size(), staged + 1);
    EXPECT_EQ(app.snapshot.staged.back().path, untracked);
    const auto history = app.snapshot.history.size();
    EXPECT_EQ(text_of(execute_operation(app, repo_kind, op_id, R"({"Commit":{"message":"Demo commit"}})")), "handled");
    EXPECT_EQ(app.snapshot.history.size(), history + 1);
    EXPECT_EQ(app.snapshot.history.front().summary, "Demo commit");
    EXPECT_TRUE(app.snapshot.staged.empty());
    EXPECT_EQ(text_of(dispatch_operation_action(app, token_of(2), repo_kind, op_id, R"({"Pull":{"remote":"origin"}})")),
              "error: remote operation requires a repository");
    EXPECT_FALSE(app.remote_job);
}

// A bare remote ahead of the repository by one commit.
struct RemoteFixture : testing::RemoteTrio {
    AppState app;
    std::string remote_tip;

    RemoteFixture() {
        remote_tip = advance_remote("b.txt", "two\n");
        app = testing::app_for(local);
    }
    // Polls the token until its end arrives, as the SDK does.
    std::optional<ProgressRecord> final_record(const CompletionToken& token) {
        std::optional<ProgressRecord> record;
        const bool ended = testing::poll_until(
            [&] {
                record = poll_remote_action(app, token);
                return record && record->kind != ProgressRecord::Kind::Notice;
            },
            testing::long_wait, std::chrono::milliseconds(2));
        return ended ? record : std::nullopt;
    }
};

TEST(TypedOperations, RemoteOperationsThroughTheLifecycleAwareEntry) {
    struct Case {
        const char* json;
        std::optional<ProgressRecord::Kind> end;  // absent: refused at once
        std::string_view outcome;
        std::string_view failure = "";
    };
    const Case cases[] = {
        {R"({"Fetch":{"remote":"origin"}})", ProgressRecord::Kind::Completion, "pending"},
        {R"({"Pull":{"remote":"origin"}})", ProgressRecord::Kind::Completion, "pending"},
        {R"({"Push":{"remote":"origin"}})", ProgressRecord::Kind::Failure, "pending"},
        {R"({"Fetch":{"remote":"upstream"}})", ProgressRecord::Kind::Failure, "pending", "no remote named upstream"},
        {R"({"Fetch":{"remote":""}})", ProgressRecord::Kind::Failure, "pending", "no remote named "},
    };
    for (const Case& c : cases) {
        RemoteFixture t;
        EXPECT_EQ(text_of(dispatch_operation_action(t.app, token_of(3), repo_kind, op_id, c.json)), c.outcome)
            << c.json;
        auto record = t.final_record(token_of(3));
        ASSERT_TRUE(record) << c.json;
        EXPECT_EQ(record->kind, *c.end) << c.json << ": " << record->text;
        if (!c.failure.empty()) {
            EXPECT_NE(record->text.find(c.failure), std::string::npos) << record->text;
        }
    }

    RemoteFixture t;
    ASSERT_EQ(
        text_of(dispatch_operation_action(t.app, token_of(4), repo_kind, op_id, R"({"Pull":{"remote":"origin"}})")),
        "pending");
    // While it runs: every kind-1 request is busy, also unreadable JSON; navigation still works.
    const std::string busy = "error: " + I18nManager::lookup("git-remote-busy");
    EXPECT_EQ(text_of(execute_operation(t.app, repo_kind, op_id, "{nonsense")), busy);
    EXPECT_EQ(t.app.status_message, I18nManager::lookup("git-remote-busy"));  // the busy guard shows it
    t.app.status_message.reset();
    EXPECT_EQ(
        text_of(dispatch_operation_action(t.app, token_of(5), repo_kind, op_id, R"({"Fetch":{"remote":"origin"}})")),
        busy);
    EXPECT_FALSE(t.app.status_message);  // a refused start is only returned
    EXPECT_EQ(text_of(execute_operation(t.app, nav_kind, op_id, R"("ShowHistory")")), "handled");
    EXPECT_EQ(
        text_of(dispatch_operation_action(t.app, token_of(5), nav_kind, op_id, R"({"Fetch":{"remote":"origin"}})")),
        "error: operation kind does not match Git operation");
    EXPECT_EQ(t.final_record(token_of(4)), ProgressRecord::completion(token_of(4)));
    EXPECT_EQ(trimmed(t.local.git("rev-parse HEAD")), t.remote_tip);
    EXPECT_EQ(t.app.snapshot.history.front().id, t.remote_tip);  // reloaded after the outcome
}

// With the git directory inside the work tree its files are listed as git lists them (untracked),
// but no way in to a discard throws them away: the window's button, the typed operation and the
// resource tree's action all refuse, and the repository stays a repository.
TEST(TypedOperations, NoDiscardThrowsAwayTheGitDirectory) {
    TempRepo repo;
    repo.commit_file("a.txt", "one\n", "first");
    repo.git("init -q --separate-git-dir=" + single_quoted((repo.path() / "store.git").string()));
    const std::string head = repo.read("store.git/HEAD");
    const std::string untracked = trimmed(repo.git("--no-optional-locks status --porcelain -uall -- store.git"));
    ASSERT_TRUE(untracked.find("?? store.git/HEAD") != std::string::npos) << untracked;
    const std::string refused = "store.git/HEAD is in the git directory";

    AppState app = testing::app_for(repo);
    const auto index_of = [&app]() -> std::optional<std::uint64_t> {
        for (std::size_t i = 0; i < app.snapshot.untracked.size(); ++i)
            if (app.snapshot.untracked[i].path == "store.git/HEAD") return i;
        return std::nullopt;
    };
    ASSERT_TRUE(index_of());
    select_change(app, ChangeArea::Untracked, *index_of());
    press_discard_file(app);
    press_discard_file(app);
    EXPECT_EQ(app.status_message, refused);

    app = testing::app_for(repo);
    const std::string json = R"({"DiscardFile":{"path":"store.git/HEAD"}})";
    EXPECT_EQ(text_of(execute_operation(app, repo_kind, op_id, json)), "error: " + refused);

    app = testing::app_for(repo);
    const auto tree = resource_model(app, app_state::StateDocument());
    const Resource* change = vesk_actions::resource::find_resource(
        tree, change_resource_id(ChangeArea::Untracked, "store.git/HEAD"));
    ASSERT_TRUE(change);
    const ActionSpec* discard = nullptr;
    for (const ActionSpec& spec : change->actions)
        if (spec.name == "discard") discard = &spec;
    ASSERT_TRUE(discard);
    EXPECT_EQ((*discard->encode)(vesk_actions::ActionArgs().with_text("value", "")), (vesk_actions::EncodedAction{std::string(op_id), json}));
    EXPECT_EQ(text_of(execute_operation(app, repo_kind, op_id, json)), "error: " + refused);

    EXPECT_EQ(repo.read("store.git/HEAD"), head);
    EXPECT_EQ(repo.git("rev-parse --abbrev-ref HEAD"), "main\n");
}

TEST(TypedOperations, ResourceModelNeedsARepository) {
    Fixture t;
    EXPECT_EQ(typed_operation_ids(), std::vector<std::string>{"tarvel.operation"});
    app_state::StateDocument document;
    EXPECT_EQ(resource_model(t.app, document).size(), 1u);
    EXPECT_TRUE(resource_model(empty_app_state(), document).empty());
}

}  // namespace
}  // namespace tarvel
