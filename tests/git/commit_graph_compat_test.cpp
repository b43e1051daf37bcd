#include "git/commit_graph_compat.hpp"
#include "git/commit_prefetch.hpp"

#include "git/commit_graph_cache.hpp"

#include "git/git_handles.hpp"
#include "git/repository_access.hpp"
#include "git/shell_quote.hpp"
#include "git/snapshot_loader.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_repo.hpp"

#include <git2/sys/commit_graph.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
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

// `count` tangled commits made from `seed`, imported into `repo`, its first branch checked out.
void import_tangled_history(const TempRepo& repo, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int> marks;
    repo.write("first.fi", tangled_history(1, count, false, random, marks));
    repo.git("fast-import --quiet < first.fi");
    repo.git("checkout -q -f b0");
}

// The first 400 commits of a walk in the History screen's order from HEAD and the refs `globs` match.
std::vector<std::string> first_rows(git_repository* repo, std::initializer_list<const char*> globs) {
    git_revwalk* raw_walk = nullptr;
    git_revwalk_new(&raw_walk, repo);
    RevwalkHandle walk(raw_walk);
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    git_revwalk_push_head(walk.get());
    for (const char* glob : globs) git_revwalk_push_glob(walk.get(), glob);
    std::vector<std::string> ids;
    git_oid id;
    while (ids.size() < 400 && git_revwalk_next(&id, walk.get()) == 0) {
        char hex[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(hex, sizeof hex, &id);
        ids.emplace_back(hex);
    }
    return ids;
}

// The walk libgit2 makes from its own reading of the commit objects.
// With `prefetched`, the commits are read ahead on several threads first and their count is kept there.
std::vector<std::string> reference_walk(const std::filesystem::path& repo, std::size_t* prefetched = nullptr) {
    ensure_libgit2();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.c_str()), 0);
    RepositoryHandle handle(raw);
    CommitPrefetch prefetch;
    if (prefetched) {
        prefetch = CommitPrefetch::read(handle.get(), 4, 1);
        *prefetched = prefetch.count();
    }
    return first_rows(handle.get(), {"refs/heads/*", "refs/remotes/*"});
}

// The commits stored whole (not as deltas) in the packs, as git lists them.
std::size_t whole_packed_commits(const TempRepo& repo) {
    const std::string listing = repo.git("cat-file --batch-all-objects --batch-check='%(objecttype) %(deltabase)'");
    std::size_t count = 0;
    for (std::size_t at = 0; (at = listing.find("commit " + std::string(GIT_OID_HEXSZ, '0'), at)) != std::string::npos; ++at)
        ++count;
    return count;
}

TEST(CommitPrefetch, TheWalkGivesTheSameHistoryWithCommitsReadAhead) {
    TempRepo repo;
    import_tangled_history(repo, 600, 7);
    repo.git("repack -adq");
    const std::size_t packed = whole_packed_commits(repo);
    EXPECT_GE(packed, 600u);
    // A loose commit on top is read by libgit2 itself.
    repo.commit_file("loose.txt", "loose\n", "loose commit");
    const std::vector<std::string> expected = reference_walk(repo.path());
    ASSERT_EQ(expected.size(), 400u);
    std::size_t prefetched = 0;
    EXPECT_EQ(reference_walk(repo.path(), &prefetched), expected);
    EXPECT_EQ(prefetched, packed);
}

// The walk of reference_walk on a repository whose object database has `graph` attached.
std::vector<std::string> walk_with_graph(const std::filesystem::path& repo, const std::string& graph) {
    ensure_libgit2();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.c_str()), 0);
    RepositoryHandle handle(raw);
    EXPECT_TRUE(attach_commit_graph_file(handle.get(), graph));
    return first_rows(handle.get(), {"refs/heads/*"});
}

// The graph built from the commits read ahead of the history of `repo`, from HEAD and its branches;
// how many objects were read ahead goes to `read_ahead`.
std::optional<std::string> graph_read_ahead(const TempRepo& repo, std::size_t* read_ahead = nullptr) {
    ensure_libgit2();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.path().c_str()), 0);
    RepositoryHandle handle(raw);
    std::vector<git_oid> tips;
    std::istringstream refs(repo.git("for-each-ref --format='%(objectname)' refs/heads"));
    for (std::string line; std::getline(refs, line);) {
        git_oid id;
        if (git_oid_fromstr(&id, line.c_str()) == 0) tips.push_back(id);
    }
    const CommitPrefetch prefetch = CommitPrefetch::read(handle.get(), 4, 1, CommitPrefetch::Keep::graph);
    if (read_ahead) *read_ahead = prefetch.count();
    return prefetch.commit_graph(handle.get(), tips);
}

// The commits stored in the packs as deltas whose base is a commit stored whole.
std::size_t deltas_of_whole_commits(const TempRepo& repo) {
    const std::string zero(GIT_OID_HEXSZ, '0');
    std::map<std::string, std::string> base_of;  // commit -> its delta base, zero when whole
    std::istringstream listing(repo.git("cat-file --batch-all-objects --batch-check='%(objecttype) %(objectname) %(deltabase)'"));
    for (std::string type, id, base; listing >> type >> id >> base;)
        if (type == "commit") base_of[id] = base;
    std::size_t count = 0;
    for (const auto& [id, base] : base_of)
        if (base != zero && base_of.contains(base) && base_of[base] == zero) ++count;
    return count;
}

TEST(CommitPrefetch, AGraphOfCommitsReadAheadPassesGitsVerificationAndWalksAsTheObjects) {
    TempRepo repo;
    import_tangled_history(repo, 700, 11);
    // Commits alike but for their parents, which an aggressive repack stores as deltas of each other.
    const std::string body(1500, 'x');
    for (int i = 0; i < 30; ++i)
        repo.git("commit -q --allow-empty -m 'alike " + std::to_string(i % 3) + "' -m '" + body + "'");
    // An octopus merge, whose parents past the second go to the graph's extra edges.
    repo.git("merge -q --no-edit -s ours b1 b2 b3");
    repo.git("-c pack.threads=2 repack -adfq --depth=50 --window=250");
    const std::size_t whole = whole_packed_commits(repo);
    ASSERT_LT(whole, 731u) << "no commit is stored as a delta";
    // A loose commit on top, read from the object database when the graph is built.
    repo.commit_file("loose.txt", "loose\n", "loose commit");

    std::size_t read_ahead = 0;
    const auto graph = graph_read_ahead(repo, &read_ahead);
    ASSERT_TRUE(graph);
    // Those stored as deltas of a commit stored whole are read ahead too.
    EXPECT_EQ(read_ahead, whole + deltas_of_whole_commits(repo));
    EXPECT_TRUE(is_readable_commit_graph(*graph));
    EXPECT_EQ(walk_with_graph(repo.path(), *graph), reference_walk(repo.path()));
    // git checks every commit's tree, parents, time and level against the objects.
    repo.write(".git/objects/info/commit-graph", *graph);
    EXPECT_NO_THROW(repo.git("commit-graph verify"));
    EXPECT_EQ(repo.git("rev-list --count --all"), std::to_string(732) + "\n");
}

TEST(CommitPrefetch, ADamagedPackGivesNoGraphOrTheGraphOfTheWholeOne) {
    TempRepo repo;
    import_tangled_history(repo, 700, 13);
    repo.git("-c pack.threads=2 repack -adfq --depth=50 --window=250");
    const auto whole = graph_read_ahead(repo);
    ASSERT_TRUE(whole);
    std::filesystem::path pack;
    for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git" / "objects" / "pack"))
        if (entry.path().extension() == ".pack") pack = entry.path();
    const std::string bytes = read_bytes(pack);
    ASSERT_GT(bytes.size(), 3 * 4096u);
    std::filesystem::permissions(pack, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    // Deltas and whole commits alike are damaged: bytes flipped, a run zeroed, the pack cut short.
    const std::vector<std::pair<std::string, std::function<std::string(std::string)>>> damages{
        {"flipped", [](std::string b) { for (std::size_t at = 12; at < b.size(); at += 211) b[at] = static_cast<char>(b[at] ^ 0x5a); return b; }},
        {"zeroed", [](std::string b) { for (std::size_t at = b.size() / 3; at < b.size() / 3 + 4096; ++at) b[at] = '\0'; return b; }},
        {"cut short", [](std::string b) { b.resize(b.size() * 2 / 3); return b; }},
    };
    for (const auto& [name, damage] : damages) {
        std::ofstream(pack, std::ios::binary | std::ios::trunc) << damage(bytes);
        const auto damaged = graph_read_ahead(repo);
        if (damaged) {
            EXPECT_EQ(*damaged, *whole) << name;
        }
    }
    std::ofstream(pack, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(graph_read_ahead(repo), whole);
}

TEST(CommitPrefetch, ACommitThatIsNotLaidOutAsGitWritesLeavesTheWalkToTheObjects) {
    // Each is a commit libgit2's walk reads, but not one a graph built here could say the same of.
    const std::vector<std::string> committer_lines{
        "committer T <t@example.com> 1700000000 +0000\t",  // a tab where the line ends
        "committer T <t@example.com> 99999999999 +0000",   // later than the graph's 34 bits of time
        "committer T <t@example.com> 1700000000",           // no zone
    };
    for (const std::string& committer : committer_lines) {
        TempRepo repo;
        // More commits than a load reads ahead for.
        import_tangled_history(repo, 4200, 3);
        const std::string tree = repo.git("rev-parse HEAD^{tree}").substr(0, GIT_OID_HEXSZ);
        const std::string parent = repo.git("rev-parse HEAD").substr(0, GIT_OID_HEXSZ);
        repo.write("odd.txt", "tree " + tree + "\nparent " + parent + "\nauthor T <t@example.com> 1700000000 +0000\n" +
                                  committer + "\n\nodd\n");
        const std::string odd = repo.git("hash-object -t commit -w --literally odd.txt").substr(0, GIT_OID_HEXSZ);
        repo.git("update-ref refs/heads/b0 " + odd);
        repo.git("repack -adq");
        EXPECT_FALSE(graph_read_ahead(repo)) << committer;

        TempDir cache;
        ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
        SnapshotThreads threads;
        const auto ahead = load_repository_snapshot(repo.path(), threads);
        wait_for_commit_graph_cache();
        ASSERT_TRUE(ahead);
        std::vector<std::string> ids;
        for (const CommitRecord& commit : ahead->snapshot.history) ids.push_back(commit.id);
        EXPECT_EQ(ids, reference_walk(repo.path())) << committer;
    }
}

// Every field the history and tag list show, one line per row.
std::vector<std::string> shown_history(const RepoSnapshot& snapshot) {
    std::vector<std::string> rows;
    for (const CommitRecord& c : snapshot.history) {
        std::string row = c.id + " " + c.summary + "|" + c.body + "|" + c.author_name + "|" + c.author_email + "|" +
                          std::to_string(c.time) + "|";
        for (const std::string& parent : c.parents) row += parent + " ";
        for (const RefLabel& ref : c.refs) row += ref.name + ":" + std::to_string(static_cast<int>(ref.kind)) + " ";
        rows.push_back(std::move(row));
    }
    for (const TagRecord& tag : snapshot.tags) rows.push_back(tag.name + " " + tag.target + " " + tag.message.value_or("-"));
    return rows;
}

TEST(CommitPrefetch, ALoadReadingCommitsAheadShowsWhatALoadWithoutShowsAndGitLogs) {
    TempRepo repo;
    // More commits than a load reads ahead for, with lightweight and annotated tags in the pack.
    import_tangled_history(repo, 6000, 5);
    for (int t = 0; t < 20; ++t) {
        const std::string target = "b" + std::to_string(t % 4) + "~" + std::to_string(t);
        repo.git(t % 2 ? "tag -a -m 'Release " + std::to_string(t) + "' v" + std::to_string(t) + " " + target
                       : "tag light" + std::to_string(t) + " " + target);
    }
    repo.git("repack -adq");
    ASSERT_GE(whole_packed_commits(repo), 5000u);

    TempDir cache;
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
    const auto first_load = [&](bool read_ahead) {
        std::filesystem::remove_all(cache.path() / "tarvel");
        SnapshotThreads threads;
        threads.read_commits_ahead = read_ahead;
        auto loaded = load_repository_snapshot(repo.path(), threads);
        wait_for_commit_graph_cache();
        return loaded;
    };
    const auto ahead = first_load(true);
    const auto without = first_load(false);
    ASSERT_TRUE(ahead && without);
    EXPECT_EQ(shown_history(ahead->snapshot), shown_history(without->snapshot));
    ASSERT_EQ(ahead->snapshot.history.size(), 400u);
    ASSERT_EQ(ahead->snapshot.tags.size(), 20u);

    std::vector<std::string> ids;
    for (const CommitRecord& commit : ahead->snapshot.history) ids.push_back(commit.id);
    EXPECT_EQ(ids, reference_walk(repo.path()));
    // Each row as git log gives it.
    std::map<std::string, std::string> logged;
    std::istringstream log(repo.git("log --format='%H %P|%s' --branches HEAD"));
    for (std::string line; std::getline(log, line);) logged[line.substr(0, GIT_OID_HEXSZ)] = line.substr(GIT_OID_HEXSZ + 1);
    for (const CommitRecord& commit : ahead->snapshot.history) {
        std::string parents;
        for (const std::string& parent : commit.parents) parents += (parents.empty() ? "" : " ") + parent;
        EXPECT_EQ(logged[commit.id], parents + "|" + commit.summary) << commit.id;
    }
}

TEST(CommitGraph, WalkWithReducedGraphMatchesLibgit2sOwnWalk) {
    ensure_libgit2();
    TempRepo repo;
    std::mt19937 random(7);
    std::vector<int> marks;
    // More commits than a load reads ahead for.
        repo.write("first.fi", tangled_history(1, 4200, false, random, marks));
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
    EXPECT_EQ(ids, reference_walk(repo.path()));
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

// The cache's tests: a repository with merges and equal commit times and no graph of its own, and
// a cache folder of the test's own.
class CommitGraphCache : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_libgit2();
        repo_.write("first.fi", tangled_history(1, 500, false, random_, marks_));
        repo_.git("fast-import --quiet --export-marks=marks < first.fi");
        repo_.git("checkout -q -f b0");
    }
    void TearDown() override { wait_for_commit_graph_cache(); }

    std::filesystem::path graph_file() const {
        return *commit_graph_cache_dir(repo_.path() / ".git") / "info" / "commit-graph";
    }
    // The cache is handed to libgit2 and covers every tip of the walk.
    bool cache_is_fresh() const {
        git_repository* raw = nullptr;
        EXPECT_EQ(git_repository_open(&raw, repo_.path_text().c_str()), 0);
        const RepositoryHandle repo(raw);
        std::vector<git_oid> tips;
        for (int branch = 0; branch < 4; ++branch) {
            git_oid id;
            if (git_reference_name_to_id(&id, repo.get(), ("refs/heads/b" + std::to_string(branch)).c_str()) == 0)
                tips.push_back(id);
        }
        return !prepare_commit_graph(repo.get(), tips).stale;
    }
    std::vector<std::string> loaded_ids() const {
        const auto loaded = load_repository_snapshot(repo_.path());
        EXPECT_TRUE(loaded);
        std::vector<std::string> ids;
        if (loaded)
            for (const CommitRecord& commit : loaded->snapshot.history) ids.push_back(commit.id);
        return ids;
    }
    // Loads once without a cache and once with the one written after it; both walks must be
    // libgit2's own.
    void expect_cached_walk_matches() {
        const std::vector<std::string> expected = reference_walk(repo_.path());
        ASSERT_EQ(expected.size(), 400u);
        EXPECT_EQ(loaded_ids(), expected);
        wait_for_commit_graph_cache();
        ASSERT_TRUE(std::filesystem::exists(graph_file()));
        EXPECT_EQ(loaded_ids(), expected);
    }

    TempDir cache_;
    ScopedEnv cache_home_{"XDG_CACHE_HOME", cache_.path().string()};
    TempRepo repo_;
    std::mt19937 random_{11};
    std::vector<int> marks_;
};

TEST_F(CommitGraphCache, WalkWithCacheMatchesWalkWithout) {
    expect_cached_walk_matches();
    EXPECT_TRUE(cache_is_fresh());
    EXPECT_FALSE(std::filesystem::exists(repo_.path() / ".git/objects/info/commit-graph"));
    EXPECT_FALSE(std::filesystem::exists(repo_.path() / ".git/objects/info/commit-graphs"));
    // git itself accepts the graph for this repository's objects.
    std::filesystem::copy_file(graph_file(), repo_.path() / ".git/objects/info/commit-graph");
    repo_.git("commit-graph verify");

    struct stat folder{};
    ASSERT_EQ(::stat((cache_.path() / "tarvel").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(CommitGraphCache, NewTipsAreWalkedFromTheirObjectsAndCachedAgain) {
    expect_cached_walk_matches();
    repo_.write("second.fi", tangled_history(501, 150, true, random_, marks_));
    repo_.git("fast-import --quiet --import-marks=marks < second.fi");
    const std::string old_graph = read_bytes(graph_file());
    EXPECT_FALSE(cache_is_fresh());
    EXPECT_EQ(loaded_ids(), reference_walk(repo_.path()));
    wait_for_commit_graph_cache();
    EXPECT_TRUE(cache_is_fresh());
    EXPECT_NE(read_bytes(graph_file()), old_graph);
    EXPECT_EQ(loaded_ids(), reference_walk(repo_.path()));
}

TEST_F(CommitGraphCache, DamagedCacheIsIgnoredAndWrittenAgain) {
    expect_cached_walk_matches();
    const std::string good = read_bytes(graph_file());
    const auto flipped = [&](std::size_t at) {
        std::string copy = good;
        copy[at] = static_cast<char>(copy[at] ^ 0x5a);
        return copy;
    };
    struct Case {
        const char* name;
        std::string file;
    };
    // Parent positions in the commit data sit past the tree id of each 36-byte entry.
    const std::vector<Case> cases{
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"commit data", flipped(good.size() - 20 - 36 * 10 + 21)},
        {"checksum", flipped(good.size() - 1)},
        {"not a graph", std::string(good.size(), 'x')},
    };
    const std::vector<std::string> expected = reference_walk(repo_.path());
    for (const Case& c : cases) {
        std::ofstream(graph_file(), std::ios::binary | std::ios::trunc) << c.file;
        EXPECT_FALSE(cache_is_fresh()) << c.name;
        EXPECT_EQ(loaded_ids(), expected) << c.name;
        wait_for_commit_graph_cache();
        EXPECT_EQ(read_bytes(graph_file()), good) << c.name;
    }
}

// A graph file larger than the repository's commits could need is passed over unread.
TEST_F(CommitGraphCache, AFileLargerThanTheCommitsCanNeedIsNotRead) {
    expect_cached_walk_matches();
    const std::string good = read_bytes(graph_file());
    {
        const auto repo = open_repository(repo_.path());
        ASSERT_TRUE(repo);
        const std::uint64_t bound = commit_graph_size_bound(repo->get());
        EXPECT_GE(bound, good.size());
        EXPECT_LT(bound, std::uint64_t{64} << 20);
    }
    std::filesystem::resize_file(graph_file(), std::uint64_t{1} << 30);  // sparse: costs no disk
    EXPECT_FALSE(cache_is_fresh());
    EXPECT_EQ(loaded_ids(), reference_walk(repo_.path()));
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "KiB at the peak";
    wait_for_commit_graph_cache();
    EXPECT_EQ(read_bytes(graph_file()), good);
}

TEST_F(CommitGraphCache, AShallowCloneWalksAsWithoutItsCache) {
    TempDir clone;
    repo_.git("clone -q --no-local --depth 450 --no-single-branch . " + single_quoted(clone.path().string()));
    const auto ids_of = [&] {
        std::vector<std::string> ids;
        if (const auto loaded = load_repository_snapshot(clone.path()))
            for (const CommitRecord& commit : loaded->snapshot.history) ids.push_back(commit.id);
        return ids;
    };
    const std::vector<std::string> expected = reference_walk(clone.path());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ids_of(), expected);
    wait_for_commit_graph_cache();
    ASSERT_TRUE(std::filesystem::exists(*commit_graph_cache_dir(clone.path() / ".git") / "info" / "commit-graph"));
    EXPECT_EQ(ids_of(), expected);
}

// git checks every generation number of a graph against the commit's parents.
TEST(CommitGraphCacheLevels, TheWrittenGraphPassesGitsVerification) {
    TempDir cache;
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
    ensure_libgit2();
    // Small tangled histories; on several of them libgit2's writer gives a second parent level 1.
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        TempRepo repo;
        std::mt19937 random(seed);
        std::vector<int> marks;
        repo.write("history.fi", tangled_history(1, 60, false, random, marks));
        repo.git("fast-import --quiet < history.fi");
        repo.git("checkout -q -f b0");
        const auto dir = *commit_graph_cache_dir(repo.path() / ".git");
        ASSERT_TRUE(write_commit_graph_cache(open_repository(repo.path())->get(), dir)) << seed;
        const auto graph = dir / "info" / "commit-graph";
        std::filesystem::copy_file(graph, repo.path() / ".git/objects/info/commit-graph");
        const auto verified = repo.git_result("commit-graph verify 2>&1");
        EXPECT_EQ(verified.status, 0) << "seed " << seed << ": " << verified.output;
    }
}

TEST(CommitGraphCacheLevels, EveryLevelIsOneAboveTheHighestParent) {
    TempRepo repo;
    // root - a - b - merge(b, side2) - top; side1 - side2 from root.
    repo.git("commit -q --allow-empty -m root");
    repo.git("checkout -q -b side");
    repo.git("commit -q --allow-empty -m side1");
    repo.git("commit -q --allow-empty -m side2");
    repo.git("checkout -q main");
    repo.git("commit -q --allow-empty -m a");
    repo.git("merge -q --no-ff side -m merge");
    repo.git("commit -q --allow-empty -m top");
    repo.git("commit-graph write --reachable --no-changed-paths");
    // git writes version-2 generation data too; the levels in the commit data are topological.
    const auto own = read_repository_commit_graph(open_repository(repo.path())->get());
    ASSERT_TRUE(own);
    const auto reduced = reduce_commit_graph(*own);
    ASSERT_TRUE(reduced);
    // Zeroing every level and computing them again gives git's own file back.
    std::string zeroed = *reduced;
    const std::size_t count = 6;
    const std::size_t data_end = zeroed.size() - 20;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = data_end - (count - i) * 36 + 28;
        zeroed[at] = zeroed[at + 1] = zeroed[at + 2] = 0;
        zeroed[at + 3] = static_cast<char>(zeroed[at + 3] & 3);
    }
    ASSERT_NE(zeroed, *reduced);
    EXPECT_EQ(with_topological_levels(zeroed), *reduced);
    EXPECT_FALSE(with_topological_levels("not a graph"));
}

// Something else than a graph where one is read: a folder or a FIFO at the repository's own
// commit-graph or at the cache's. The load neither stops nor waits, and the cache is made anew.
TEST(CommitGraphCacheFiles, AFolderOrFifoInPlaceOfAGraphIsPassedOver) {
    struct Case {
        const char* name;
        bool in_cache;
        bool fifo;
    };
    for (const Case& c : {Case{"folder in the cache", true, false}, Case{"FIFO in the cache", true, true},
                          Case{"folder in the repository", false, false}, Case{"FIFO in the repository", false, true}}) {
        TempDir cache;
        ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
        TempRepo repo;
        std::mt19937 random(3);
        std::vector<int> marks;
        repo.write("history.fi", tangled_history(1, 450, false, random, marks));
        repo.git("fast-import --quiet < history.fi");
        repo.git("checkout -q -f b0");
        const std::vector<std::string> expected = reference_walk(repo.path());
        const auto graph = c.in_cache ? *commit_graph_cache_dir(repo.path() / ".git") / "info" / "commit-graph"
                                      : repo.path() / ".git/objects/info/commit-graph";
        std::filesystem::create_directories(graph.parent_path());
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(graph.c_str(), 0600), 0) << c.name;
        } else {
            std::filesystem::create_directory(graph);
        }

        auto load = std::async(std::launch::async, [&] { return load_repository_snapshot(repo.path()); });
        if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the load waits on the FIFO";
            // Lets the reader go, so that the test can end.
            const int writer = ::open(graph.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        const auto loaded = load.get();
        ASSERT_TRUE(loaded) << c.name;
        std::vector<std::string> ids;
        for (const CommitRecord& commit : loaded->snapshot.history) ids.push_back(commit.id);
        EXPECT_EQ(ids, expected) << c.name;
        wait_for_commit_graph_cache();
        const auto written = read_graph_file(*commit_graph_cache_dir(repo.path() / ".git") / "info" / "commit-graph");
        EXPECT_TRUE(written && is_readable_commit_graph(*written)) << c.name;
        // The repository's own file is git's business, left as it is.
        if (!c.in_cache) {
            EXPECT_EQ(std::filesystem::is_fifo(graph), c.fifo) << c.name;
        }
    }
}

TEST(CommitGraphCacheDir, FollowsTheXdgRules) {
    struct Case {
        const char* name;
        const char* xdg;
        const char* home;
        std::optional<std::filesystem::path> root;
    };
    const std::vector<Case> cases{
        {"XDG_CACHE_HOME", "/x/cache", "/h", "/x/cache/tarvel"},
        {"relative XDG_CACHE_HOME", "cache", "/h", "/h/.cache/tarvel"},
        {"empty XDG_CACHE_HOME", "", "/h", "/h/.cache/tarvel"},
        {"no XDG_CACHE_HOME", nullptr, "/h", "/h/.cache/tarvel"},
        {"nothing", nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const auto dir = commit_graph_cache_dir("/repo/.git");
        ASSERT_EQ(dir.has_value(), c.root.has_value()) << c.name;
        if (dir) {
            EXPECT_EQ(dir->parent_path().parent_path(), *c.root) << c.name;
        }
    }
    // One folder per Git directory, however it is spelled.
    ScopedEnv xdg("XDG_CACHE_HOME", "/x");
    EXPECT_EQ(commit_graph_cache_dir("/repo/.git"), commit_graph_cache_dir("/repo/.git/"));
    EXPECT_NE(commit_graph_cache_dir("/repo/.git"), commit_graph_cache_dir("/other/.git"));
}

}  // namespace
}  // namespace tarvel
