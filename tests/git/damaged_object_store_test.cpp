// A damaged object store is never read as a clean or empty repository, nor as another history:
// where git stops with an error, the load fails and says what it could not read.
#include "git/snapshot_loader.hpp"

#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tarvel {
namespace {

using testing::TempRepo;

// Three commits on main, and a branch `other` at the first; then everything repacked or loose.
struct History {
    TempRepo repo;
    std::string head, tree;

    explicit History(bool packed) {
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.commit_file(name, name, name);
        repo.git("branch other HEAD~2");
        if (packed) repo.git("repack -adq");
        head = testing::trimmed(repo.git("rev-parse HEAD"));
        tree = testing::trimmed(repo.git("rev-parse HEAD^{tree}"));
    }
    std::filesystem::path loose(const std::string& id) const {
        return repo.path() / ".git/objects" / id.substr(0, 2) / id.substr(2);
    }
    std::filesystem::path pack_file(std::string_view ext) const {
        for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git/objects/pack"))
            if (entry.path().extension() == ext) return entry.path();
        ADD_FAILURE() << "no " << ext;
        return {};
    }
};

// Writes `bytes` over the file at `offset`.
void overwrite(const std::filesystem::path& file, std::streamoff offset, std::string_view bytes) {
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(offset);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

TEST(DamagedObjectStore, EachDamageFailsTheLoadWhereGitFails) {
    struct Damage {
        std::string name;
        bool packed;
        std::function<void(const History&)> apply;
        std::function<std::string(const History&)> said;  // the load's first line
    };
    const Damage damages[] = {
        {"HEAD's commit deleted", false, [](const History& h) { std::filesystem::remove(h.loose(h.head)); },
         [](const History&) { return "bad object HEAD"; }},
        {"HEAD's commit corrupt", false, [](const History& h) { overwrite(h.loose(h.head), 0, "garbage!"); },
         [](const History&) { return "bad object HEAD"; }},
        {"HEAD's tree corrupt", false, [](const History& h) { overwrite(h.loose(h.tree), 0, "garbage!"); },
         [](const History& h) { return "unable to read tree " + h.tree; }},
        {"pack index of an unknown version", true, [](const History& h) { overwrite(h.pack_file(".idx"), 4, std::string_view("\0\0\0\x09", 4)); },
         [](const History&) { return "bad object HEAD"; }},
        {"pack data corrupt", true, [](const History& h) { overwrite(h.pack_file(".pack"), 20, "XXXXXXXX"); },
         [](const History&) { return "bad object HEAD"; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        History history(damage.packed);
        ASSERT_TRUE(load_repository_snapshot(history.repo.path())) << "the fixture loads before the damage";
        damage.apply(history);
        // git stops too (its log reads no trees).
        EXPECT_NE(history.repo.git_result("status --porcelain 2>/dev/null").status, 0);
        if (damage.said(history) == "bad object HEAD") {
            EXPECT_NE(history.repo.git_result("log --oneline 2>/dev/null").status, 0);
        }
        const auto loaded = load_repository_snapshot(history.repo.path());
        ASSERT_FALSE(loaded) << "shown as " << loaded->snapshot.staged.size() << " staged, "
                             << loaded->snapshot.history.size() << " commits";
        EXPECT_EQ(loaded.error().outermost_text(), damage.said(history)) << loaded.error().chain_text();
    }
}

}  // namespace
}  // namespace tarvel
