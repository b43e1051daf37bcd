// Requests from outside the pointer through the SDK's in-process router to the real application:
// resource actions with the kind of their spec, raw typed actions, and remote operations polled
// by their completion token to the end, also when the requester has gone.
#include <vesk_ui/action_router.hpp>

#include "app/action_registration.hpp"
#include "app/controller.hpp"
#include "app/resource_tree.hpp"
#include "app/view_settings.hpp"
#include "git/shell_quote.hpp"
#include "support/app_fixture.hpp"
#include "support/poll.hpp"
#include "support/remote_trio.hpp"
#include "support/repo_checks.hpp"
#include "ui/tarvel_app.hpp"

#include <vesk_i18n/i18n.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace tarvel {
namespace {

using testing::trimmed;
using vesk_ui::router::ActionRouter;
using vesk_ui::router::RouterEvent;
using Kind = RouterEvent::Kind;

struct Routed : testing::RemoteTrio {
    TarvelApp app;
    app_state::StateDocument document;
    vesk_actions::ActionRegistry registry;
    std::optional<ActionRouter> router;
    std::string remote_tip;

    Routed() {
        remote_tip = advance_remote("b.txt", "two\n");
        local.write("a.txt", "changed\n");
        app = testing::app_for(local);
        register_actions(registry);
        router.emplace(app, document, registry, vesk_actions::ActionSource{"test", "router test"});
    }
    std::string root_id() const { return router->list().front().id; }

    // The events of one request that completes at once.
    std::vector<RouterEvent> invoke(std::string_view resource, std::string_view action, std::string value = {}) {
        std::vector<RouterEvent> events;
        router->invoke(resource, action, vesk_actions::ActionArgs().with_text("value", std::move(value)),
                       [&](const RouterEvent& e) { events.push_back(e); });
        return events;
    }
    // Ticks, as the loop does, until nothing is outstanding.
    void tick_until_done() {
        testing::poll_until(
            [&] {
                if (!router->has_outstanding()) return true;
                router->tick();
                return false;
            },
            testing::long_wait, std::chrono::milliseconds(2));
        ASSERT_FALSE(router->has_outstanding());
    }
};

std::string text_of(const std::vector<RouterEvent>& events) {
    std::string out;
    for (const RouterEvent& e : events) {
        static constexpr const char* names[] = {"handled", "not handled", "error", "pending",
                                                "notice",  "completed",   "failed"};
        out += names[static_cast<int>(e.kind)];
        if (!e.id.empty()) out += " " + e.id;
        if (!e.text.empty()) out += ": " + e.text;
        out += ";";
    }
    return out;
}

TEST(ActionRouter, ResourceActionsTakeTheKindOfTheirSpec) {
    Routed t;
    const std::string root = t.root_id();
    const std::string change = change_resource_id(ChangeArea::Unstaged, "a.txt");
    struct Case {
        std::string resource, action, value, events;
    };
    const Case cases[] = {
        {root, "show-branches", "", "handled;"},
        {change, "open", "", "handled;"},  // a navigation, kind 2
        {change, "stage", "", "handled;"},  // a repository change, kind 1
        {root, "commit", "  ", "error: commit message cannot be empty;"},
        {root, "commit", "Change a", "handled;"},
        {root, "diff-layout", "", "handled;"},  // through the registered decoder into the document
        {change, "stage", "", "error: unknown resource " + change + ";"},  // the tree followed the commit
        {root, "no-such-action", "", "error: resource " + root + " has no action no-such-action;"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(t.invoke(c.resource, c.action, c.value)), c.events) << c.action;
    EXPECT_EQ(trimmed(t.local.git("log -1 --format=%s")), "Change a");
    EXPECT_EQ(testing::status_of(t.local), "");
    EXPECT_EQ(load_view_settings(t.document).diff_layout, DiffLayout::Split);
    EXPECT_EQ(t.app.screen, Screen::History);  // where the commit leaves the window
}

TEST(ActionRouter, RawTypedActionsArePassedOnAsWritten) {
    Routed t;
    struct Case {
        std::string id;
        std::uint8_t kind;
        std::string json, events;
    };
    const Case cases[] = {
        {"tarvel.operation", 2, R"({"Fetch":{"remote":"origin"}})",
         "error: operation kind does not match Git operation;"},
        {"tarvel.operation", 1, R"({"StageFile":{"path":"a.txt","path":"b.txt"}})",
         "error: " + operation_from_json(R"({"StageFile":{"path":"a.txt","path":"b.txt"}})").error() + ";"},
        {"vesk.invalid_arguments", 0, "git commit operation could not be serialized",
         "error: git commit operation could not be serialized;"},
        {"tarvel.unknown", 1, "null", "error: unknown action tarvel.unknown;"},
        {"tarvel.operation", 1, R"({"StageFile":{"path":"a.txt"}})", "handled;"},
    };
    for (const Case& c : cases) {
        std::vector<RouterEvent> events;
        t.router->submit_typed(c.id, c.kind, c.json, [&](const RouterEvent& e) { events.push_back(e); });
        EXPECT_EQ(text_of(events), c.events) << c.json;
    }
    EXPECT_EQ(testing::status_of(t.local), "M  a.txt\n");
}

TEST(ActionRouter, RemoteOperationIsPolledByItsTokenToTheEnd) {
    Routed t;
    std::vector<RouterEvent> events;
    t.router->invoke(remote_resource_id("origin"), "fetch", {}, [&](const RouterEvent& e) { events.push_back(e); });
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, Kind::Pending);
    ASSERT_TRUE(events[0].token);
    ASSERT_TRUE(t.app.remote_job);
    EXPECT_EQ(t.app.remote_job->completion_token, events[0].token);  // the entry got the router's token
    t.tick_until_done();
    EXPECT_EQ(text_of(events),
              "pending;notice git.remote: " + vesk_i18n::I18nManager::lookup("git-remote-running") + ";completed;");
    for (const RouterEvent& e : events) EXPECT_EQ(e.token, events[0].token);
    EXPECT_EQ(trimmed(t.local.git("rev-parse origin/main")), t.remote_tip);
    EXPECT_FALSE(t.app.remote_job);

    // A failure ends the same way, with its message.
    events.clear();
    t.local.git("remote set-url origin /nonexistent/remote.git");
    t.router->invoke(remote_resource_id("origin"), "pull", {}, [&](const RouterEvent& e) { events.push_back(e); });
    t.tick_until_done();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::Failed);
    EXPECT_EQ(events.back().id, "git.remote_failed");
    EXPECT_EQ(events.back().text, t.app.status_message);
}

TEST(ActionRouter, OrphanedTokenIsStillPolled) {
    Routed t;
    std::vector<RouterEvent> events;
    const auto request =
        t.router->invoke(remote_resource_id("origin"), "pull", {}, [&](const RouterEvent& e) { events.push_back(e); });
    ASSERT_TRUE(t.router->has_outstanding());
    t.router->forget(request);
    t.tick_until_done();
    EXPECT_EQ(text_of(events), "pending;");  // nothing reached the requester that left
    // The job was claimed: the application is free for the next request.
    EXPECT_FALSE(t.app.remote_job);
    EXPECT_EQ(trimmed(t.local.git("rev-parse HEAD")), t.remote_tip);
    EXPECT_EQ(text_of(t.invoke(change_resource_id(ChangeArea::Unstaged, "a.txt"), "stage")), "handled;");
}

}  // namespace
}  // namespace tarvel
