// core.filemode and core.symlinks shape every index entry written, as they shape git's.
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace tarvel {
namespace {

using testing::run_in;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

struct Setting {
    std::string_view name;
    std::function<void(const TempRepo&)> arrange;  // leaves a changed "s" the setting speaks about
    std::string_view kept;  // the mode git keeps for "s"
};

struct Operation {
    std::string_view name;
    std::function<bool(const std::filesystem::path&)> run;
    std::string git;  // the same step with the git CLI
    std::string where;  // the tree-ish whose entry for "s" is compared ("" for the index)
};

std::string mode_of(const std::filesystem::path& dir, const std::string& where) {
    const std::string command = where.empty() ? "git ls-files -s -- s" : "git ls-tree " + where + " -- s";
    return trimmed(run_in(dir, command).output).substr(0, 6);
}

TEST(RepositorySettings, FileModeAndSymlinksOffKeepTheRecordedModeAsGitDoes) {
    const Setting settings[] = {
        {"core.filemode=false",
         [](const TempRepo& r) {
             r.commit_file("s", "script\n", "base");
             r.git("config core.filemode false");
             r.write("s", "script\nmore\n");
             ::chmod((r.path() / "s").c_str(), 0755);
         },
         "100644"},
        {"core.symlinks=false",
         [](const TempRepo& r) {
             r.commit_file("target", "t\n", "target");
             std::filesystem::create_symlink("target", r.path() / "s");
             r.git("add s");
             r.git("commit -q -m link");
             // Checked out again with links off, the link is a plain file holding its target.
             r.git("config core.symlinks false");
             std::filesystem::remove(r.path() / "s");
             r.git("checkout -- s");
             r.write("s", "other-target");
         },
         "120000"},
    };
    const Operation operations[] = {
        {"stage", [](const auto& dir) { return stage_path(dir, "s").has_value(); }, "add s", ""},
        {"stage all", [](const auto& dir) { return stage_all_paths(dir).has_value(); }, "add -A", ""},
        {"stage and commit", [](const auto& dir) { return stage_all_and_commit(dir, "m").has_value(); },
         "add -A && git commit -q -m m", "HEAD"},
        {"stash", [](const auto& dir) { return save_stash(dir, "m").has_value(); }, "stash -q", "stash@{0}"},
    };
    for (const Setting& setting : settings) {
        for (const Operation& op : operations) {
            TempRepo repo;
            setting.arrange(repo);
            TempDir copy;
            run_in(copy.path(), "cp -a " + single_quoted(repo.path_text() + "/.") + " .");
            ASSERT_EQ(run_in(copy.path(), "git " + op.git).status, 0) << setting.name << " " << op.name;
            const std::string expected = mode_of(copy.path(), op.where);
            EXPECT_EQ(expected, setting.kept) << setting.name << " " << op.name;
            ASSERT_TRUE(op.run(repo.path())) << setting.name << " " << op.name;
            EXPECT_EQ(mode_of(repo.path(), op.where), expected) << setting.name << " " << op.name;
            EXPECT_EQ(testing::status_of(repo), run_in(copy.path(), "git status --porcelain -uall").output)
                << setting.name << " " << op.name;
        }
    }
}

}  // namespace
}  // namespace tarvel
