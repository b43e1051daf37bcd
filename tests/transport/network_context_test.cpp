/*
 * These tests cover the per-thread slot that holds the repository configuration network operations
 * read. The slot starts empty and refuses with a library error. set_network_context fills it from
 * a repository's configuration and returns a guard that publishes a snapshot. When a guard leaves
 * scope it restores what the slot held before, so nested guards unwind to the outer one and then
 * to empty. A moved-from guard must not restore a second time.
 */
#include "transport/network_context.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tarvel;
using tarvel::testing::TempRepo;

namespace {

// EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot sit in a
// function that returns a value; the repository handle closes on return, while the caller owns the
// returned configuration handle.
ConfigHandle config_of(const TempRepo& repo) {
    git_repository* raw_repo = nullptr;
    EXPECT_EQ(git_repository_open(&raw_repo, repo.path_text().c_str()), 0);
    RepositoryHandle handle(raw_repo);
    git_config* raw = nullptr;
    EXPECT_EQ(git_repository_config(&raw, handle.get()), 0);
    return ConfigHandle(raw);
}

// An empty string stands for any lookup that fails, so a missing key and a refused read look the
// same to the checks.
std::string string_of(const ConfigHandle& config, const char* key) {
    const char* value = nullptr;
    return git_config_get_string(&value, config.get(), key) == 0 ? value : "";
}

// With no guard alive on this thread, the read fails with exactly this message, code 0 and
// GIT_ERROR.
TEST(NetworkContext, EmptySlotRefuses) {
    auto config = network_repository_config();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), (LibraryError{"network operation has no repository context", 0, GIT_ERROR}));
}

// Each repository gets its own user.name, so the value read shows which guard's snapshot is
// published.
TEST(NetworkContext, GuardPublishesASnapshotAndRestores) {
    TempRepo outer, inner;
    outer.git("config user.name Outer");
    inner.git("config user.name Inner");
    {
        auto outer_guard = set_network_context(config_of(outer));
        {
            auto inner_guard = set_network_context(config_of(inner));
            auto seen = network_repository_config();
            ASSERT_TRUE(seen);
            // A snapshot, so string reads work (a live configuration refuses them).
            EXPECT_EQ(string_of(*seen, "user.name"), "Inner");
            // Another thread has a slot of its own.
            bool other_thread_empty = false;
            // The lambda runs and is joined before the check, so the flag is written before it is
            // read.
            std::thread([&] { other_thread_empty = !network_repository_config(); }).join();
            EXPECT_TRUE(other_thread_empty);
        }
        auto seen = network_repository_config();
        ASSERT_TRUE(seen);
        EXPECT_EQ(string_of(*seen, "user.name"), "Outer");
    }
    // Both guards are gone here, so the outer guard's restore must have put back the empty slot.
    EXPECT_FALSE(network_context_is_set());
}

TEST(NetworkContext, MovedGuardRestoresOnce) {
    TempRepo repo;
    {
        auto guard = set_network_context(config_of(repo));
        // Both guard and moved live to the end of the block; the slot stays set after the move and
        // ends empty once both are destroyed.
        auto moved = std::move(guard);
        EXPECT_TRUE(network_context_is_set());
    }
    EXPECT_FALSE(network_context_is_set());
}

}  // namespace
