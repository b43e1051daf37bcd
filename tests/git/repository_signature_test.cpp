// The signature of a repository changes with everything a load would show differently, and stays
// when nothing it reads changed.
#include "git/repository_signature.hpp"
#include "git/snapshot_loader.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using testing::TempRepo;

// Tracked files at the root and two folders down, one of them already modified; an ignored
// folder; an untracked folder holding only ignored files; an untracked file.
struct SignedRepo {
    TempRepo repo;
    SignedRepo() {
        repo.write(".gitignore", "build/\n*.o\n");
        repo.write("a.txt", "one\n");
        repo.write("src/deep/b.txt", "one\n");
        repo.write("src/c.txt", "one\n");
        repo.git("add .");
        repo.git("commit -q -m base");
        repo.write("src/c.txt", "two\n");
        repo.write("build/out.bin", "built\n");
        repo.write("scratch/x.o", "object\n");
        repo.write("notes.txt", "untracked\n");
    }
    RepositorySignature signature() const {
        auto signature = read_repository_signature(repo.path());
        EXPECT_TRUE(signature);
        return signature.value_or(RepositorySignature{});
    }
};

// What the window would show, ages aside.
struct Shown {
    RepoSnapshot snapshot;
    DiffMap diffs;
    bool operator==(const Shown&) const = default;
};
Shown shown(const TempRepo& repo) {
    auto loaded = load_repository_snapshot(repo.path());
    EXPECT_TRUE(loaded);
    if (!loaded) return {};
    for (CommitRecord& row : loaded->snapshot.history) row.relative_time.clear();
    return {std::move(loaded->snapshot), std::move(loaded->diff_map)};
}

struct Change {
    const char* name;
    std::function<void(const TempRepo&)> make;
};

TEST(RepositorySignature, ChangesWithEverythingALoadShows) {
    const std::vector<Change> changes{
        {"a tracked file rewritten at its size", [](auto& r) { r.write("a.txt", "two\n"); }},
        {"a modified file edited again", [](auto& r) { r.write("src/c.txt", "three\n"); }},
        {"a file two folders down", [](auto& r) { r.write("src/deep/b.txt", "two\n"); }},
        {"an untracked file edited", [](auto& r) { r.write("notes.txt", "edited\n"); }},
        {"a new file at the root", [](auto& r) { r.write("new.txt", "new\n"); }},
        {"a new file in a new folder", [](auto& r) { r.write("fresh/dir/new.txt", "new\n"); }},
        {"a new file beside ignored ones only", [](auto& r) { r.write("scratch/new.c", "new\n"); }},
        {"a tracked file deleted", [](auto& r) { std::filesystem::remove(r.path() / "src/deep/b.txt"); }},
        {"a mode change", [](auto& r) { r.git("update-index --chmod=+x a.txt"); }},
        {"a staged file", [](auto& r) { r.git("add src/c.txt"); }},
        {"a branch switch", [](auto& r) { r.git("checkout -q -b other"); }},
        {"a commit", [](auto& r) { r.git("commit -q --allow-empty -m more"); }},
        {"a tag", [](auto& r) { r.git("tag v1"); }},
        {"packed references", [](auto& r) { r.git("tag v1 && git pack-refs --all"); }},
        {"a stash", [](auto& r) { r.git("stash -q"); }},
        {"the identity", [](auto& r) { r.git("config user.name Other"); }},
        {"a remote", [](auto& r) { r.git("remote add origin https://example.com/x.git"); }},
        {"an exclude rule", [](auto& r) { r.write(".git/info/exclude", "notes.txt\n"); }},
    };
    for (const Change& change : changes) {
        SignedRepo fixture;
        const RepositorySignature before = fixture.signature();
        EXPECT_EQ(fixture.signature(), before) << change.name << ": the same repository read twice";
        const Shown shown_before = shown(fixture.repo);
        change.make(fixture.repo);
        EXPECT_FALSE(shown(fixture.repo) == shown_before) << change.name << ": the load must see it too";
        EXPECT_NE(fixture.signature(), before) << change.name;
    }
}

TEST(RepositorySignature, StaysWhenNothingALoadReadsChanged) {
    const std::vector<Change> changes{
        {"nothing", [](auto&) {}},
        {"a file in an ignored folder", [](auto& r) { r.write("build/more/out2.bin", "built\n"); }},
        {"a rewritten file in an ignored folder", [](auto& r) { r.write("build/out.bin", "rebuilt\n"); }},
        {"files read", [](auto& r) { (void)r.read("a.txt"), (void)r.read("src/c.txt"); }},
        {"a load", [](auto& r) { (void)load_repository_snapshot(r.path()); }},
    };
    for (const Change& change : changes) {
        SignedRepo fixture;
        // git refreshes the index's stat data once; after that, reading changes nothing.
        fixture.repo.git("status --porcelain");
        (void)load_repository_snapshot(fixture.repo.path());
        const RepositorySignature before = fixture.signature();
        change.make(fixture.repo);
        EXPECT_EQ(fixture.signature(), before) << change.name;
    }
}

TEST(RepositorySignature, FollowsASubmodulesWorkTree) {
    TempRepo inner;
    inner.commit_file("inside.txt", "one\n", "inner");
    SignedRepo fixture;
    fixture.repo.git("-c protocol.file.allow=always submodule add -q " + inner.path_text() + " sub");
    fixture.repo.git("commit -q -m sub");
    const RepositorySignature before = fixture.signature();
    fixture.repo.write("sub/inside.txt", "edited\n");
    EXPECT_NE(fixture.signature(), before);
}

// Read on several threads, folder by folder, it comes out as read on one, and sees the same changes.
TEST(RepositorySignature, OnSeveralThreadsAsOnOne) {
    SignedRepo fixture;
    for (int i = 0; i < 40; ++i) fixture.repo.write("many/f" + std::to_string(i % 8) + "/x" + std::to_string(i), "x\n");
    fixture.repo.git("add many");
    const auto one = read_repository_signature(fixture.repo.path());
    const auto several = read_repository_signature(fixture.repo.path(), 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(several, one);
    fixture.repo.write("many/f3/new", "new\n");
    EXPECT_NE(read_repository_signature(fixture.repo.path(), 0), several);
}

TEST(RepositorySignature, AbsentWithoutARepository) {
    testing::TempDir dir;
    EXPECT_FALSE(read_repository_signature(dir.path()));
}

}  // namespace
}  // namespace tarvel
