// The resource tree of a fixture repository as a table, its bounds, and its edge cases.
#include "app/resource_tree.hpp"

#include "app/app_state.hpp"
#include "app/sample_repository.hpp"
#include "git/shell_quote.hpp"
#include "support/app_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::trimmed;

// A written form independent of the one under test.
std::string hex_of(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += fmt::format("{:02x}", c);
    return out;
}

// name/kind/contract flags, "!" for a destructive action.
std::string action_text(const ActionSpec& spec) {
    return fmt::format("{}/{}/{}{}{}", spec.name, spec.kind, spec.contract[0], spec.contract[1],
                       spec.is_destructive ? "!" : "");
}

// One line per resource, indented by depth: id [kind] label | actions. Names in `aliases`
// stand for texts that change from run to run (commit ids).
void describe(const Resource& r, int depth, const std::map<std::string, std::string>& aliases,
              std::vector<std::string>& out) {
    std::string line = fmt::format("{:{}}{} [{}] {} |", "", depth * 2, r.id, r.kind, r.label);
    for (const ActionSpec& a : r.actions) line += " " + action_text(a);
    for (const auto& [text, alias] : aliases) {
        for (auto at = line.find(text); at != std::string::npos; at = line.find(text))
            line.replace(at, text.size(), alias);
    }
    out.push_back(line);
    for (const Resource& child : r.children) describe(child, depth + 1, aliases, out);
}

std::vector<std::string> describe(const std::vector<Resource>& roots,
                                  const std::map<std::string, std::string>& aliases = {}) {
    std::vector<std::string> out;
    for (const Resource& r : roots) describe(r, 0, aliases, out);
    return out;
}

vesk_actions::EncodedAction encoded(const ActionSpec& spec, std::string value = {}) {
    return (*spec.encode)(vesk_actions::ActionArgs().with_text("value", std::move(value)));
}

const ActionSpec* action_of(const Resource& r, std::string_view name) {
    for (const ActionSpec& a : r.actions)
        if (a.name == name) return &a;
    return nullptr;
}

TEST(ResourceTree, FixtureRepository) {
    TempRepo bare(true);
    TempRepo repo;
    repo.commit_file("c.txt", "base\n", "base");
    repo.git("branch other");
    repo.commit_file("c.txt", "ours\n", "ours");
    repo.git("checkout -q other");
    const std::string theirs = trimmed(repo.commit_file("c.txt", "theirs\n", "theirs"));
    repo.git("checkout -q main");
    repo.git("tag -a v1 -m 'first release'");
    repo.git("tag light");
    repo.git("branch 'feature/\xc3\xa9'");
    repo.publish_main(bare.path_text());
    repo.git("fetch -q origin");
    repo.write("c.txt", "stash me\n");
    repo.git("stash -q -m 'saved work'");
    ASSERT_NE(repo.git_result("merge -q other").status, 0);  // c.txt conflicts
    repo.write("s.txt", "staged\n");
    repo.git("add s.txt");
    repo.write("new dir/\xc3\xbc.txt", "untracked\n");
    AppState app = testing::app_for(repo);
    ASSERT_EQ(app.snapshot.staged.size(), 2u);
    const std::string ours = trimmed(repo.git("rev-parse main"));
    const std::string base = trimmed(repo.git("rev-parse main~1"));

    app_state::StateDocument document;
    const auto tree = resource_model(app, document);
    const std::vector<std::string> want = {
        "tarvel.repo:" + hex_of(repo.path_text() + "/") + " [tarvel.repo] " + repo.path().filename().string() +
            " | diff-layout/0/02 syntax-highlight/0/02 show-whitespace/0/02 wrap-lines/0/02 show-changes/2/00"
            " show-history/2/00 show-branches/2/00 stage-all/1/10 unstage-all/1/10 commit/1/02 create-branch/1/02"
            " save-stash/1/02",
        "  tarvel.changes [tarvel.collection] Changes |",
        // The conflicted file sits in the staged list and takes its area from it.
        "    tarvel.diff:staged:632e747874 [tarvel.diff] c.txt \u2014 staged | open/2/00 unstage/1/10",
        "    tarvel.diff:staged:732e747874 [tarvel.diff] s.txt \u2014 staged | open/2/00 unstage/1/10",
        "    tarvel.diff:untracked:6e6577206469722fc3bc2e747874 [tarvel.diff] new dir/\xc3\xbc.txt \u2014 untracked |"
        " open/2/00 stage/1/10 discard/1/02!",
        "  tarvel.history [tarvel.collection] History |",
        "    tarvel.commit:THEIRS [tarvel.commit] theirs | open/2/00",  // every branch tip is walked
        "    tarvel.commit:OURS [tarvel.commit] ours | open/2/00",
        "    tarvel.commit:BASE [tarvel.commit] base | open/2/00",
        "  tarvel.branches [tarvel.collection] Branches |",
        "    tarvel.branch:666561747572652fc3a9 [tarvel.branch] feature/\xc3\xa9 | checkout/1/00 delete/1/02!",
        "    tarvel.branch:6d61696e [tarvel.branch] main |",
        "    tarvel.branch:6f74686572 [tarvel.branch] other | checkout/1/00 delete/1/02!",
        "    tarvel.branch:6f726967696e2f6d61696e [tarvel.branch] origin/main | checkout/1/00",
        "  tarvel.tags [tarvel.collection] Tags |",
        "    tarvel.tag:6c69676874 [tarvel.tag] light |",
        "    tarvel.tag:7631 [tarvel.tag] v1 |",
        "  tarvel.stashes [tarvel.collection] Stashes |",
        "    tarvel.stash:0 [tarvel.stash] On main: saved work | apply/1/02",
        "  tarvel.remotes [tarvel.collection] Remotes |",
        "    tarvel.remote:6f726967696e [tarvel.remote] origin | fetch/1/00 pull/1/02 push/1/02",
    };
    EXPECT_EQ(describe(tree, {{ours, "OURS"}, {base, "BASE"}, {theirs, "THEIRS"}}), want);

    // What the actions carry, as the typed-operation entry will read it.
    struct Carried {
        std::string resource;
        std::string action;
        std::string value;
        vesk_actions::EncodedAction want;
    };
    const std::string root = tree.front().id;
    const std::string untracked = "tarvel.diff:untracked:6e6577206469722fc3bc2e747874";
    const Carried carried[] = {
        {root, "diff-layout", "", {"tarvel.action", R"({"SetDiffLayout":{"layout":"split"}})"}},
        {root, "syntax-highlight", "", {"tarvel.action", R"({"SetSyntaxHighlight":{"on":false}})"}},
        {root, "wrap-lines", "", {"tarvel.action", R"({"SetWrapLines":{"on":true}})"}},
        {root, "show-history", "", {"tarvel.operation", R"("ShowHistory")"}},
        {root, "commit", "Fix it", {"tarvel.operation", R"({"Commit":{"message":"Fix it"}})"}},
        {root, "create-branch", "topic", {"tarvel.operation", R"({"CreateBranch":{"name":"topic"}})"}},
        {root, "save-stash", "", {"tarvel.operation", R"({"SaveStash":{"message":""}})"}},
        {untracked, "open", "", {"tarvel.operation", R"({"OpenChange":{"area":"untracked","path":"new dir/ü.txt"}})"}},
        {untracked, "discard", "", {"tarvel.operation", R"({"DiscardFile":{"path":"new dir/ü.txt"}})"}},
        {"tarvel.diff:staged:632e747874", "unstage", "", {"tarvel.operation", R"({"UnstageFile":{"path":"c.txt"}})"}},
        {"tarvel.commit:" + ours, "open", "", {"tarvel.operation", R"({"OpenCommit":{"id":")" + ours + R"("}})"}},
        {"tarvel.stash:0", "apply", "", {"tarvel.operation", R"({"ApplyStash":{"index":0}})"}},
        {"tarvel.remote:6f726967696e", "push", "", {"tarvel.operation", R"({"Push":{"remote":"origin"}})"}},
        {"tarvel.branch:6f726967696e2f6d61696e",
         "checkout",
         "",
         {"tarvel.operation", R"({"CheckoutBranch":{"name":"origin/main"}})"}},
    };
    for (const Carried& c : carried) {
        const Resource* r = vesk_actions::resource::find_resource(tree, c.resource);
        ASSERT_TRUE(r) << c.resource;
        const ActionSpec* spec = action_of(*r, c.action);
        ASSERT_TRUE(spec) << c.resource << " " << c.action;
        EXPECT_EQ(spec->action_id, c.want.name) << c.action;
        EXPECT_EQ(encoded(*spec, c.value), c.want) << c.resource << " " << c.action;
    }
    const ActionSpec* commit = action_of(tree.front(), "commit");
    ASSERT_TRUE(commit && commit->param);
    EXPECT_EQ(commit->param->key, "value");
    EXPECT_EQ(commit->param->label, "Commit message");
    EXPECT_EQ(commit->param->placeholder, "summary");
    EXPECT_EQ(commit->description, "Create a commit from the currently staged changes");
    EXPECT_FALSE(action_of(tree.front(), "create-branch")->description);
}

TEST(ResourceTree, ViewSettingLabelsFollowTheDocument) {
    AppState app = testing::app_for(TempRepo());
    struct Case {
        ViewSettings settings;
        std::vector<std::string> labels;
        std::string layout_args;
    };
    const Case cases[] = {
        {{DiffLayout::Unified, false, true, false},
         {"Diff layout: side-by-side", "Turn off syntax highlighting", "Show whitespace", "Wrap long lines"},
         R"({"SetDiffLayout":{"layout":"split"}})"},
        {{DiffLayout::Split, true, false, true},
         {"Diff layout: unified", "Turn on syntax highlighting", "Hide whitespace", "Stop wrapping long lines"},
         R"({"SetDiffLayout":{"layout":"unified"}})"},
    };
    for (const Case& c : cases) {
        app_state::StateDocument document;
        save_view_settings(c.settings, document);
        // The document decides, not what AppState holds.
        app.view_settings = ViewSettings{};
        const Resource root = resource_model(app, document).front();
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < 4; ++i) labels.push_back(root.actions[i].label);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(encoded(root.actions[0]).args, c.layout_args);
    }
}

TEST(ResourceTree, CollectionsAreBounded) {
    auto [snapshot, diff_map, history_graph] = build_sample_repository();
    snapshot.staged.clear();
    snapshot.unstaged.clear();
    snapshot.untracked.clear();
    const auto entry = [](std::string path) { return ChangeEntry{std::move(path), {}, 0, 0, ChangeArea::Staged, {}}; };
    for (int i = 0; i < 20; ++i) snapshot.staged.push_back(entry(fmt::format("s{}", i)));
    for (int i = 0; i < 20; ++i) snapshot.unstaged.push_back(entry(fmt::format("u{}", i)));
    for (int i = 0; i < 10; ++i) snapshot.untracked.push_back(entry(fmt::format("n{}", i)));
    const CommitRecord commit = snapshot.history.front();
    snapshot.history.assign(60, commit);
    snapshot.history.front().files.assign(20, entry("f"));
    snapshot.branches.assign(40, snapshot.branches.back());
    snapshot.tags.assign(40, snapshot.tags.front());
    snapshot.stashes.assign(30, snapshot.stashes.front());
    snapshot.remotes.assign(20, snapshot.remotes.front());

    const Resource root = repository_resource(snapshot, app_state::StateDocument()).front();
    std::vector<std::size_t> sizes;
    for (const Resource& collection : root.children) sizes.push_back(collection.children.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{48, 48, 32, 32, 24, 16}));
    const auto& changes = root.children[0].children;
    EXPECT_EQ(changes[19].id, "tarvel.diff:staged:" + hex_of("s19"));
    EXPECT_EQ(changes[20].id, "tarvel.diff:unstaged:" + hex_of("u0"));
    EXPECT_EQ(changes[47].id, "tarvel.diff:untracked:" + hex_of("n7"));
    EXPECT_EQ(root.children[1].children[0].children.size(), 16u);  // files of one commit
}

TEST(ResourceTree, RootIdAndLabel) {
    struct Case {
        std::string name, path, id, label;
    };
    const Case cases[] = {
        {"renderer", "/var/workspace/renderer", "tarvel.repo:" + hex_of("/var/workspace/renderer"), "renderer"},
        {"   ", "/r/", "tarvel.repo:2f722f", "Repository"},
        {"bare.git", "", "tarvel.repo:" + hex_of("bare.git"), "bare.git"},
        {"", "", "tarvel.repo:", "Repository"},
    };
    for (const Case& c : cases) {
        RepoSnapshot snapshot;
        snapshot.name = c.name;
        snapshot.path = c.path;
        const Resource root = repository_resource(snapshot, app_state::StateDocument()).front();
        EXPECT_EQ(root.id, c.id) << c.name;
        EXPECT_EQ(root.label, c.label) << c.name;
        EXPECT_EQ(root.children.size(), 6u);
    }

    AppState demo = build_app_state(build_sample_repository());
    EXPECT_EQ(resource_model(demo, app_state::StateDocument()).front().id,
              "tarvel.repo:" + hex_of("/var/workspace/renderer"));
}

}  // namespace
}  // namespace tarvel
