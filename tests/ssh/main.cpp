// The SSH suite enters its private network before anything starts a thread, so that its sshd can
// own port 22 on a loopback of its own.
#include "support/private_network.hpp"

#include <gtest/gtest.h>

#include <string>

std::string private_network_failure;

int main(int argc, char** argv) {
    private_network_failure = tarvel::testing::enter_private_network();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
