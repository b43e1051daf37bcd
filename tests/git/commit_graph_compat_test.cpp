#include "git/commit_graph_compat.hpp"

#include "git/git_handles.hpp"
#include "git/snapshot_loader.hpp"
#include "support/temp_repo.hpp"

#include <git2/sys/commit_graph.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using testing::TempRepo;

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// `count` commits on four branches with merges and many equal commit times, so the walk order
// depends on how ties are broken. A branch seen first continues from its ref when `refs_exist`.
std::string tangled_history(int first_mark, int count, bool refs_exist, std::mt19937& random, std::vector<int>& marks) {
    std::string stream;
    std::vector<bool> started(4, false);
    for (int i = 0; i < count; ++i) {
        const int mark = first_mark + i;
        const unsigned branch = random() % 4;
        const std::string ref = "refs/heads/b" + std::to_string(branch);
        stream += "commit " + ref + "\nmark :" + std::to_string(mark) + "\n";
        stream += "committer T <t@example.com> " + std::to_string(1700000000 + (random() % 6) * 60) + " +0000\n";
        stream += "data 2\nc" + std::to_string(mark % 10) + "\n";
        if (!started[branch]) {
            if (refs_exist) stream += "from " + ref + "^0\n";
            else if (!marks.empty()) stream += "from :" + std::to_string(marks[random() % marks.size()]) + "\n";
            started[branch] = true;
        }
        if (!marks.empty() && random() % 3 == 0)
            stream += "merge :" + std::to_string(marks[random() % marks.size()]) + "\n";
        stream += "\n";
        marks.push_back(mark);
    }
    return stream;
}

// The walk libgit2 makes from its own reading of the commit objects.
std::vector<std::string> reference_walk(const TempRepo& repo) {
    ensure_libgit2();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.path_text().c_str()), 0);
    RepositoryHandle handle(raw);
    git_revwalk* raw_walk = nullptr;
    git_revwalk_new(&raw_walk, handle.get());
    RevwalkHandle walk(raw_walk);
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    git_revwalk_push_head(walk.get());
    git_revwalk_push_glob(walk.get(), "refs/heads/*");
    std::vector<std::string> ids;
    git_oid id;
    while (ids.size() < 400 && git_revwalk_next(&id, walk.get()) == 0) {
        char hex[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(hex, sizeof hex, &id);
        ids.emplace_back(hex);
    }
    return ids;
}

TEST(CommitGraph, WalkWithReducedGraphMatchesLibgit2sOwnWalk) {
    ensure_libgit2();
    TempRepo repo;
    std::mt19937 random(7);
    std::vector<int> marks;
    repo.write("first.fi", tangled_history(1, 300, false, random, marks));
    repo.git("fast-import --quiet --export-marks=marks < first.fi");
    repo.git("checkout -q -f b0");
    repo.git("commit-graph write --reachable");
    const std::string graph = read_bytes(repo.path() / ".git/objects/info/commit-graph");
    ASSERT_TRUE(reduce_commit_graph(graph)) << "git wrote a graph libgit2 can already read";
    git_commit_graph* unreadable = nullptr;
    EXPECT_NE(git_commit_graph_open(&unreadable, (repo.path() / ".git/objects").c_str()), 0);
    EXPECT_NE(std::string(git_error_last()->message).find("unrecognized chunk"), std::string::npos);

    // Commits made after the graph was written are read from their objects.
    repo.write("second.fi", tangled_history(301, 150, true, random, marks));
    repo.git("fast-import --quiet --import-marks=marks < second.fi");

    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    std::vector<std::string> ids;
    for (const CommitRecord& commit : loaded->snapshot.history) ids.push_back(commit.id);
    EXPECT_EQ(ids.size(), 400u);
    EXPECT_EQ(ids, reference_walk(repo));
}

TEST(CommitGraph, ReducedGraphOpensInLibgit2) {
    ensure_libgit2();
    TempRepo repo;
    for (int i = 0; i < 5; ++i) repo.commit_file("f.txt", std::to_string(i), "commit " + std::to_string(i));
    repo.git("commit-graph write --reachable --changed-paths");
    const auto reduced = reduce_commit_graph(read_bytes(repo.path() / ".git/objects/info/commit-graph"));
    ASSERT_TRUE(reduced);
    testing::TempDir objects;
    std::filesystem::create_directory(objects.path() / "info");
    std::ofstream(objects.path() / "info" / "commit-graph", std::ios::binary) << *reduced;
    git_commit_graph* graph = nullptr;
    ASSERT_EQ(git_commit_graph_open(&graph, objects.path().c_str()), 0)
        << (git_error_last() ? git_error_last()->message : "");
    git_commit_graph_free(graph);
    // Nothing left to drop: the reduced graph is not reduced again.
    EXPECT_FALSE(reduce_commit_graph(*reduced));
}

TEST(CommitGraph, RefusesWhatItCannotReduce) {
    TempRepo repo;
    repo.commit_file("f.txt", "x", "one");
    repo.git("commit-graph write --reachable");
    const std::string graph = read_bytes(repo.path() / ".git/objects/info/commit-graph");
    ASSERT_TRUE(reduce_commit_graph(graph));

    const auto with_byte = [&](std::size_t at, char value) {
        std::string copy = graph;
        copy[at] = value;
        return copy;
    };
    struct Case {
        const char* name;
        std::string file;
    };
    const std::vector<Case> cases{
        {"empty", ""},
        {"truncated", graph.substr(0, 30)},
        {"signature", with_byte(0, 'X')},
        {"version", with_byte(4, 2)},
        {"hash version", with_byte(5, 2)},
        {"chained", with_byte(7, 1)},
        {"no chunks", with_byte(6, 0)},
        {"too many chunks", with_byte(6, static_cast<char>(200))},
        {"offset beyond file", with_byte(8 + 4, static_cast<char>(0x7f))},
    };
    for (const Case& c : cases) EXPECT_FALSE(reduce_commit_graph(c.file)) << c.name;
}

TEST(CommitGraph, RepositoryWithoutGraphStillLoads) {
    TempRepo repo;
    repo.commit_file("a.txt", "a", "one");
    repo.commit_file("a.txt", "b", "two");
    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->snapshot.history.size(), 2u);
}

}  // namespace
}  // namespace tarvel
