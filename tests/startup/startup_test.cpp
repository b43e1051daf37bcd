// The two headless command-line modes, run as the program itself: exit status, what it prints,
// and what the git CLI and the PNG file say afterwards.
#include "git/shell_quote.hpp"
#include "support/racy_edit.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#ifndef TARVEL_PROGRAM
#error "TARVEL_PROGRAM must name the program under test"
#endif

namespace tarvel {
namespace {

using testing::CommandResult;
using testing::run_in;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

struct ProgramRun {
    int status;
    std::string out, err;
};

// The program in `dir` with `env` before it; standard error is collected outside `dir`.
ProgramRun run_program(const std::filesystem::path& dir, const std::string& env, const std::string& args) {
    static const TempDir logs;
    const auto err_file = logs.path() / "stderr";
    CommandResult r = run_in(dir, env + " XDG_STATE_HOME=" + single_quoted(logs.path().string()) + " " +
                                      single_quoted(TARVEL_PROGRAM) + " " + args + " 2>" +
                                      single_quoted(err_file.string()));
    std::ifstream in(err_file);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(err_file);
    return {r.status, r.output, err};
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in || header[1] != 'P' || header[2] != 'N' || header[3] != 'G') return {0, 0};
    auto be32 = [&](int at) {
        return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
               std::uint32_t{header[at + 2]} << 8 | header[at + 3];
    };
    return {be32(16), be32(20)};
}

TEST(StageCommit, StagesEverythingCommitsAndPrintsTheShortId) {
    TempRepo repo;
    repo.commit_file("a.txt", "one\n", "first");
    repo.write("a.txt", "two\n");
    repo.write("new dir/\xc3\xa9.txt", "fresh\n");
    const ProgramRun run = run_program(repo.path(), "TARVEL_REPO=" + single_quoted(repo.path_text()),
                                       "--stage-commit " + single_quoted("Ship it: \xc3\xa4\xc3\xb6\xc3\xbc"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string head = trimmed(repo.git("rev-parse --short=7 HEAD"));
    EXPECT_EQ(run.out, "tarvel: committed " + head + " to " + repo.path_text() + "\n");
    EXPECT_EQ(trimmed(repo.git("log -1 --format=%s")), "Ship it: \xc3\xa4\xc3\xb6\xc3\xbc");
    EXPECT_EQ(repo.git("status --porcelain"), "");
    EXPECT_EQ(trimmed(repo.git("rev-list --count HEAD")), "2");
}

TEST(StageCommit, RunsInTheCurrentDirectoryWithoutTarvelRepo) {
    TempRepo repo;
    repo.commit_file("a.txt", "one\n", "first");
    // Nothing to stage: the commit is still made.
    const ProgramRun run = run_program(repo.path(), "unset TARVEL_REPO;", "--stage-commit again");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(trimmed(repo.git("log -1 --format=%s")), "again");
    EXPECT_EQ(trimmed(repo.git("rev-list --count HEAD")), "2");
}

// An edit whose file keeps its entry's time is seen by its content alone, as git sees it, so it is
// committed as `git commit -a` commits it.
TEST(StageCommit, CommitsAnEditMadeInTheIndexsSecondAsGitDoes) {
    TempRepo repo;
    repo.commit_file("a.txt", "one\n", "first");
    repo.commit_file("b.txt", "base\n", "second");
    TempDir by_git;
    testing::copy_repository(repo.path(), by_git.path());
    for (const auto& dir : {repo.path(), by_git.path()})
        testing::make_racy_edit(dir, "a.txt", "two\n", testing::EditTime::EntryTime);
    const ProgramRun run = run_program(repo.path(), "", "--stage-commit msg");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run_in(by_git.path(), "git commit -q -a -m msg").status, 0);
    for (const char* command : {"git show HEAD:a.txt", "git status --porcelain"})
        EXPECT_EQ(run_in(repo.path(), command).output, run_in(by_git.path(), command).output) << command;
    EXPECT_EQ(repo.git("show HEAD:a.txt"), "two\n");
}

TEST(StageCommit, FailuresSayWhichStepFailedAndLeaveTheIndexAsItWas) {
    TempRepo repo;
    repo.commit_file("a.txt", "one\n", "first");
    repo.write("a.txt", "two\n");
    repo.write("new.txt", "new\n");
    struct Case {
        std::string message, ref_lock;
    };
    // A blank message is refused before anything is staged; a commit refused after staging (the
    // branch's ref is locked) gives the staged index up again.
    for (const auto& [message, ref_lock] : {Case{"   ", ""}, {"msg", ".git/refs/heads/main.lock"}}) {
        if (!ref_lock.empty()) repo.write(ref_lock, "");
        const std::string index_before = repo.read(".git/index");
        const ProgramRun run = run_program(repo.path(), "", "--stage-commit " + single_quoted(message));
        EXPECT_EQ(run.status, 1) << message;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("could not create commit: "), std::string::npos) << run.err;
        EXPECT_EQ(repo.read(".git/index"), index_before) << message;
        EXPECT_EQ(repo.git("status --porcelain"), " M a.txt\n?? new.txt\n") << message;
        EXPECT_EQ(trimmed(repo.git("rev-list --count HEAD")), "1");
        if (!ref_lock.empty()) std::filesystem::remove(repo.path() / ref_lock);
    }

    TempDir nowhere;
    const ProgramRun outside =
        run_program(nowhere.path(), "TARVEL_REPO=" + single_quoted(nowhere.path().string()), "--stage-commit msg");
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("could not stage changes: "), std::string::npos) << outside.err;
}

// git would sign the commit or fail; an unsigned one is never made in its place.
TEST(StageCommit, RefusesWhenCommitsAreToBeSigned) {
    TempRepo repo;
    repo.commit_file("a.txt", "one\n", "first");
    repo.git("config commit.gpgsign true");
    repo.write("a.txt", "two\n");
    const std::string index_before = repo.read(".git/index");
    const ProgramRun run = run_program(repo.path(), "", "--stage-commit msg");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("could not create commit: commit.gpgsign is set, and Tarvel does not sign commits: make "
                           "this commit with git commit"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(repo.read(".git/index"), index_before);
    EXPECT_EQ(trimmed(repo.git("rev-list --count HEAD")), "1");
}

TEST(ShotsNarrow, WritesTheSceneAsA680By860Png) {
    TempDir dir;
    struct Case {
        std::string scene;
    };
    for (const auto& [scene] : {Case{""}, {"--scene history"}, {"--scene empty"}, {"--scene discard --theme dark"}}) {
        const auto png = dir.path() / "shot.png";
        std::filesystem::remove(png);
        const ProgramRun run =
            run_program(dir.path(), "unset TARVEL_REPO;", "--shots-narrow " + single_quoted(png.string()) + " " + scene);
        EXPECT_EQ(run.status, 0) << scene << ": " << run.err;
        EXPECT_EQ(run.out, "tarvel: wrote shot to " + png.string() + "\n") << scene;
        EXPECT_EQ(png_size(png), (std::pair<std::uint32_t, std::uint32_t>{680, 860})) << scene;
    }
}

TEST(ShotsNarrow, AFailedWriteIsReportedAndNothingClaimsSuccess) {
    TempDir dir;
    const std::string png = (dir.path() / "missing" / "shot.png").string();
    const ProgramRun run = run_program(dir.path(), "unset TARVEL_REPO;", "--shots-narrow " + single_quoted(png));
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("could not write shot to " + png + ": "), std::string::npos) << run.err;
}

TEST(CommandLine, AnUnknownFlagIsRefusedWithoutAWindow) {
    TempDir dir;
    const ProgramRun run = run_program(dir.path(), "DISPLAY= ", "--no-such-flag");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("--no-such-flag"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tarvel
