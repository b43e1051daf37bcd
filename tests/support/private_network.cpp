#include "support/private_network.hpp"

#include <fmt/format.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvel::testing {

namespace {
bool entered = false;

std::string failure(const char* step) { return fmt::format("{}: {}", step, std::strerror(errno)); }

bool loopback_up() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

std::string enter_private_network() {
    if (entered) return {};
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return failure("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("make / private");
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return failure("mount /run");
    if (::mkdir("/run/sshd", 0755) != 0) return failure("mkdir /run/sshd");
    if (!loopback_up()) return failure("loopback up");
    entered = true;
    return {};
}

bool in_private_network() { return entered; }

}  // namespace tarvel::testing
