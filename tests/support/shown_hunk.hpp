#pragma once
// What the window shows of a hunk, for tests of the hunk operations bound to it.

#include "git/hunk_identity.hpp"
#include "git/snapshot_loader.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvel::testing {

// The identity of a hunk exactly as the window would compute it from a fresh snapshot of `at`.
inline HunkIdentity shown_hunk(const std::filesystem::path& at, const std::string& path, bool staged,
                               std::uint64_t hunk) {
    auto loaded = load_repository_snapshot(at);
    EXPECT_TRUE(loaded.has_value());
    if (!loaded) return {};
    const auto found = loaded->diff_map.find(DiffKey{path, staged});
    EXPECT_NE(found, loaded->diff_map.end()) << path;
    if (found == loaded->diff_map.end()) return {};
    auto identity = hunk_identity(found->second, hunk);
    EXPECT_TRUE(identity.has_value()) << path << " hunk " << hunk;
    return identity.value_or(HunkIdentity{});
}

inline HunkIdentity shown_hunk(const TempRepo& repo, const std::string& path, bool staged, std::uint64_t hunk) {
    return shown_hunk(repo.path(), path, staged, hunk);
}

}  // namespace tarvel::testing
