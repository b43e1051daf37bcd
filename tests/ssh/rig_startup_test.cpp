// Where the rig cannot start (no root, no namespaces), the rig's tests fail with the reason instead
// of counting as skipped.
#include "rig_fixture.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

namespace tarvel::testing {
namespace {

TEST_F(SshRigTest, StartsItsServerAndAgent) {
    EXPECT_NE(rig->host_key(), "");
    EXPECT_NE(rig->agent_list(), "");
}

std::string own_program() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Read before main enters the private mount namespace: after that, in a chroot, the link names the
// program by its path outside the chroot.
const std::string program = own_program();

TEST(SshRigStartup, WithoutNamespacesTheRigTestsFailWithTheReason) {
    TempDir dir;
    // Without CAP_SYS_ADMIN, as on a developer's unprivileged account, unshare is refused.
    auto result = run_in(dir.path(), "setpriv --inh-caps=-all --bounding-set=-sys_admin '" + program +
                                         "' --gtest_filter=SshRigTest.StartsItsServerAndAgent 2>&1");
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("the SSH rig needs root and mount and network namespaces; unshare: "),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("SKIPPED"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace tarvel::testing
