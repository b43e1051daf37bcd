#include "git/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarvel {

namespace {

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<void, ErrorChain> replace_file_content(const std::filesystem::path& file, std::string_view content,
                                                     mode_t mode) {
    std::string beside = (file.parent_path() / ("." + file.filename().string() + ".tarvel-XXXXXX")).string();
    const int fd = ::mkstemp(beside.data());
    if (fd < 0) return std::unexpected(ErrorChain::system_errno(errno));
    const auto failed = [&] {
        const int number = errno;
        ::close(fd);
        ::unlink(beside.c_str());
        return std::unexpected(ErrorChain::system_errno(number));
    };
    if (!write_all(fd, content) || ::fchmod(fd, mode & 07777) != 0 || ::fsync(fd) != 0) return failed();
    if (::close(fd) != 0) {
        const int number = errno;
        ::unlink(beside.c_str());
        return std::unexpected(ErrorChain::system_errno(number));
    }
    if (::rename(beside.c_str(), file.c_str()) != 0) {
        const int number = errno;
        ::unlink(beside.c_str());
        return std::unexpected(ErrorChain::system_errno(number));
    }
    return {};
}

}  // namespace tarvel
