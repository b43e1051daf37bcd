// libgit2 would read the user's and the system's git configuration; these tests see only the
// repository's own, like the git CLI run by the fixture.
#include "git/git_handles.hpp"

#include <gtest/gtest.h>

namespace {

class IsolatedConfig : public ::testing::Environment {
public:
    void SetUp() override {
        tarvel::ensure_libgit2();
        for (int level :
             {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL})
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "/nonexistent-tarvel-config");
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new IsolatedConfig);

}  // namespace
