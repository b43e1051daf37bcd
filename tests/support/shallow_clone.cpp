#include "support/shallow_clone.hpp"

#include "git/shell_quote.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarvel::testing {

ShallowOrigin::ShallowOrigin(const std::filesystem::path& bare) {
    if (bare.empty()) {
        own_.emplace(true);
        served_ = own_->path();
    } else {
        served_ = bare;
    }
    work_.git("remote add origin " + single_quoted(served_.string()));
    for (int i = 1; i <= 2; ++i) commit_here(fmt::format("c{}", i));
    work_.git("branch side");
    for (int i = 3; i <= 6; ++i) commit_here(fmt::format("c{}", i));
    work_.git("checkout -q side");
    commit_here("s1");
    work_.git("checkout -q main");
    work_.git("push -q --force origin main side");
    // A served repository with its own main (a rig's) takes ours.
    run_in(served_, "git symbolic-ref HEAD refs/heads/main");
}

std::string ShallowOrigin::dates() {
    const std::string date = fmt::format("@{} +0000", 1700000000 + 60 * ++minute_);
    return fmt::format("GIT_AUTHOR_DATE='{0}' GIT_COMMITTER_DATE='{0}' ", date);
}

std::string ShallowOrigin::commit(const std::string& file) {
    const std::string id = commit_here(file);
    work_.git("push -q --force origin --all");
    return id;
}

std::string ShallowOrigin::commit_here(const std::string& file) {
    work_.write(file, file + "\n");
    work_.git("add " + single_quoted(file));
    const CommandResult made = run_in(work_.path(), dates() + "git commit -q -m " + single_quoted(file));
    EXPECT_EQ(made.status, 0) << file;
    return trimmed(work_.git("rev-parse HEAD"));
}

void ShallowOrigin::git_and_push(const std::string& args) {
    const CommandResult done = run_in(work_.path(), dates() + "git " + args);
    EXPECT_EQ(done.status, 0) << args;
    work_.git("push -q --force origin --all");
    work_.git("push -q --force origin --tags");
}

std::filesystem::path shallow_clone(const std::string& url, const std::filesystem::path& folder, int depth,
                                    CloneBranches branches) {
    const std::string source = url.starts_with("/") ? "file://" + url : url;
    const CommandResult cloned = run_in(
        folder, fmt::format("git clone -q {} --depth {} {} clone",
                            branches == CloneBranches::All ? "--no-single-branch" : "", depth, single_quoted(source)));
    EXPECT_EQ(cloned.status, 0) << "git clone --depth " << depth << " " << source;
    const std::filesystem::path clone = folder / "clone";
    run_in(clone, "git config user.name 'Test Author' && git config user.email author@example.com");
    return clone;
}

std::filesystem::path twin_of(const std::filesystem::path& repo, const std::filesystem::path& folder) {
    const std::filesystem::path twin = folder / "twin";
    std::filesystem::copy(repo, twin,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    return twin;
}

std::string shallow_state(const std::filesystem::path& repo) {
    return run_in(repo, "git for-each-ref --format='%(refname) %(objectname)'").output +
           run_in(repo, "git log --all --date-order --format='%H %P'").output +
           run_in(repo, "cat .git/shallow 2>/dev/null || true").output;
}

std::string fsck_failure(const std::filesystem::path& repo) {
    const CommandResult checked = run_in(repo, "git fsck --no-dangling 2>&1");
    return checked.status == 0 ? "" : checked.output;
}

}  // namespace tarvel::testing
