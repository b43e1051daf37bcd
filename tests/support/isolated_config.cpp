// libgit2 would read the user's and the system's git configuration; these tests see only the
// repository's own, like the git CLI run by the fixture. Commit-graph caches go to a folder of the
// test program's own instead of the user's cache.
#include "git/commit_graph_cache.hpp"
#include "git/git_handles.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class IsolatedConfig : public ::testing::Environment {
public:
    void SetUp() override {
        tarvel::ensure_libgit2();
        for (int level :
             {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL})
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "/nonexistent-tarvel-config");
        cache_ = std::make_unique<tarvel::testing::TempDir>();
        setenv("XDG_CACHE_HOME", cache_->path().c_str(), 1);
    }
    void TearDown() override {
        tarvel::wait_for_commit_graph_cache();
        cache_.reset();
    }

private:
    std::unique_ptr<tarvel::testing::TempDir> cache_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new IsolatedConfig);

}  // namespace
