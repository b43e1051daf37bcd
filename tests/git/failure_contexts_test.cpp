// Each operation's own wording over a real library or system failure, and the index left alone.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::TempRepo;
using testing::without_value;

using Outcome = std::expected<void, ErrorChain>;

// For each operation, a real library failure is arranged under it. The test checks that the
// outermost text is the operation's own wording, that exactly one context sits over a LibraryError
// cause, and that the index bytes did not change.
TEST(FailureContexts, EachOperationNamesItselfOverTheCause) {
    struct Case {
        std::string_view context;
        std::function<void(const TempRepo&)> arrange;
        std::function<Outcome(const TempRepo&)> act;
        // When bare is set, the act runs on a bare repository, which has no work tree to diff
        // against.
        bool bare = false;
    };
    const Case cases[] = {
        {"git add .git/config", [](const TempRepo&) {},
         [](const TempRepo& r) { return stage_path(r.path(), ".git/config"); }},
        {"git restore f.txt",
         [](const TempRepo& r) {
             r.write("f.txt", "changed\n");
             // An existing index.lock stops the index from being locked for writing, so the
             // restore fails.
             r.write(".git/index.lock", "");
         },
         [](const TempRepo& r) { return discard_path(r.path(), "f.txt"); }},
        {"diff index..workdir for stage", [](const TempRepo&) {},
         [](const TempRepo& r) { return stage_hunk(r.path(), "f.txt", 0, {}); }, true},
        {"diff index..workdir for discard", [](const TempRepo&) {},
         [](const TempRepo& r) { return discard_hunk_in_worktree(r.path(), "f.txt", 0, {}); }, true},
        // An index git reads but the library does not: an entry named out of the work tree.
        {"diff HEAD..index for unstage",
         [](const TempRepo& r) {
             // The first "f.txt" in the raw index is replaced by "../xy", which has the same five
             // bytes, so the entry keeps its length but names a path outside the work tree.
             std::string index = index_bytes(r);
             index.replace(index.find("f.txt"), 5, "../xy");
             r.write(".git/index", index);
         },
         [](const TempRepo& r) { return unstage_hunk(r.path(), "f.txt", 0, {}); }},
        {"create commit", [](const TempRepo& r) { r.write(".git/refs/heads/main.lock", ""); },
         [](const TempRepo& r) { return without_value(commit_index(r.path(), "message")); }},
        {"delete branch other",
         [](const TempRepo& r) {
             r.git("branch other");
             // A held lock on refs/heads/other stops the ref from being deleted.
             r.write(".git/refs/heads/other.lock", "");
         },
         [](const TempRepo& r) { return delete_branch(r.path(), "other"); }},
    };
    for (const auto& c : cases) {
        TempRepo repo;
        repo.commit_file("f.txt", "base\n", "base");
        // The bare repository is made on every pass, but it is used only when c.bare is set.
        TempRepo bare(true);
        const TempRepo& at = c.bare ? bare : repo;
        c.arrange(at);
        // A bare repository has no index to read, so its index is neither snapshotted nor
        // compared.
        const std::string index_before = c.bare ? std::string() : index_bytes(at);
        auto result = c.act(at);
        ASSERT_FALSE(result.has_value()) << c.context;
        EXPECT_EQ(result.error().outermost_text(), c.context) << result.error().chain_text();
        // Exactly one context means the operation adds no extra layers of wording over the cause.
        EXPECT_EQ(result.error().contexts().size(), 1u) << result.error().chain_text();
        EXPECT_TRUE(std::holds_alternative<LibraryError>(result.error().cause())) << c.context;
        if (!c.bare) {
            EXPECT_EQ(index_bytes(at), index_before) << c.context;
        }
    }
}

}  // namespace
}  // namespace tarvel
