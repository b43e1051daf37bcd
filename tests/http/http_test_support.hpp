#pragma once
// What the smart-HTTP tests share: configuration snapshots of real repositories.

#include "git/git_handles.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

namespace tarvel::testing {

// A snapshot of the repository's configuration, as the transport factory reads it.
inline ConfigHandle config_snapshot(const TempRepo& repo) {
    ensure_libgit2();
    git_repository* raw_repo = nullptr;
    EXPECT_EQ(git_repository_open(&raw_repo, repo.path_text().c_str()), 0);
    RepositoryHandle handle(raw_repo);
    git_config* live = nullptr;
    EXPECT_EQ(git_repository_config(&live, handle.get()), 0);
    ConfigHandle live_handle(live);
    git_config* snapshot = nullptr;
    EXPECT_EQ(git_config_snapshot(&snapshot, live), 0);
    return ConfigHandle(snapshot);
}

}  // namespace tarvel::testing
