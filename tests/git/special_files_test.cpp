// A FIFO where a tracked file was is never opened: staging it is refused in git's words, staging
// everything and stashing refuse rather than record the file's deletion, and listing the changes
// reads past it.
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"
#include "support/repo_checks.hpp"
#include "support/shown_hunk.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::shown_hunk;
using testing::TempRepo;

// Tells whether anyone opened the FIFO for reading while it watched, and lets such a reader go at
// once (a writer's open and close give it end of file), so a failing test fails instead of hanging.
class FifoWatch {
public:
    explicit FifoWatch(std::filesystem::path fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
    ~FifoWatch() { stop(); }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // Stops watching; true when a reader had the FIFO open.
    bool stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return opened_;
    }

private:
    void watch() {
        while (!done_) {
            // Succeeds only while a reader has the FIFO open.
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened_ = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::filesystem::path fifo_;
    std::atomic<bool> done_ = false;
    std::atomic<bool> opened_ = false;
    std::thread thread_;
};

struct Case {
    const char* name;
    std::function<std::expected<void, ErrorChain>(const TempRepo&)> run;
    const char* refusal;  // the innermost text; empty when the operation succeeds
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FifoInPlaceOfFile : public ::testing::TestWithParam<Case> {};

TEST_P(FifoInPlaceOfFile, IsNeverOpenedAndNothingChanges) {
    TempRepo repo;
    repo.write("t", "one\ntwo\n");
    repo.write("u", "kept\n");
    repo.git("add .");
    repo.git("commit -q -m base");
    repo.write("u", "changed\n");
    std::filesystem::remove(repo.path() / "t");
    ASSERT_EQ(::mkfifo((repo.path() / "t").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((repo.path() / "new-fifo").c_str(), 0644), 0);
    // git's status may refresh the index, so the index is read after it.
    const std::string status_before = testing::status_of(repo);
    const std::string index_before = index_bytes(repo);

    FifoWatch watch_tracked(repo.path() / "t");
    FifoWatch watch_untracked(repo.path() / "new-fifo");
    auto outcome = GetParam().run(repo);
    EXPECT_FALSE(watch_tracked.stop()) << "t was opened for reading";
    EXPECT_FALSE(watch_untracked.stop()) << "new-fifo was opened for reading";

    const std::string refusal = GetParam().refusal;
    if (refusal.empty()) {
        EXPECT_TRUE(outcome.has_value()) << outermost_text(outcome.error());
        return;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(chain_text(outcome.error()).find(refusal), std::string::npos) << chain_text(outcome.error());
    EXPECT_EQ(index_bytes(repo), index_before);
    EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git/index.lock"));
    EXPECT_EQ(testing::status_of(repo), status_before);
    EXPECT_EQ(repo.git_result("stash list").output, "");
}

std::expected<void, ErrorChain> listed(const TempRepo& repo) {
    if (!load_repository_snapshot(repo.path())) return std::unexpected(ErrorChain::message("no snapshot"));
    return {};
}

constexpr const char* cannot_add = "t: can only add regular files, symbolic links or git-directories";

INSTANTIATE_TEST_SUITE_P(
    EveryReader, FifoInPlaceOfFile,
    ::testing::Values(
        Case{"snapshot", listed, ""},
        Case{"stage_path", [](const TempRepo& repo) { return stage_path(repo.path(), "t"); }, cannot_add},
        Case{"stage_untracked", [](const TempRepo& repo) { return stage_path(repo.path(), "new-fifo"); },
             "new-fifo: can only add regular files, symbolic links or git-directories"},
        Case{"stage_hunk",
             [](const TempRepo& repo) { return stage_hunk(repo.path(), "t", 0, shown_hunk(repo, "t", false, 0)); },
             cannot_add},
        Case{"stage_all", [](const TempRepo& repo) { return stage_all_paths(repo.path()); }, cannot_add},
        Case{"stage_commit",
             [](const TempRepo& repo) {
                 auto committed = stage_all_and_commit(repo.path(), "all");
                 if (!committed) return std::expected<void, ErrorChain>(std::unexpected(committed.error().error));
                 return std::expected<void, ErrorChain>();
             },
             cannot_add},
        Case{"save_stash", [](const TempRepo& repo) { return testing::without_value(save_stash(repo.path(), "s")); },
             "t: unsupported file type"}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal is git's own.
TEST(FifoInPlaceOfFile, StagingRefusalIsGits) {
    TempRepo repo;
    repo.commit_file("t", "one\n", "base");
    std::filesystem::remove(repo.path() / "t");
    ASSERT_EQ(::mkfifo((repo.path() / "t").c_str(), 0644), 0);
    const auto by_git = testing::run_in(repo.path(), "git add t 2>&1");
    EXPECT_NE(by_git.status, 0);
    EXPECT_NE(by_git.output.find(std::string("error: ") + cannot_add + "\n"), std::string::npos) << by_git.output;
    const auto stash_by_git = testing::run_in(repo.path(), "git stash 2>&1");
    EXPECT_NE(stash_by_git.output.find("error: t: unsupported file type\n"), std::string::npos) << stash_by_git.output;
}

}  // namespace
}  // namespace tarvel
