#include "git/atomic_file.hpp"

#include "git/index_transaction.hpp"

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
                                                     mode_t mode, const std::filesystem::path& staging) {
    // In the git directory a copy left by a crash is no stray file in the user's work tree; beside
    // the file when the two lie on different file systems.
    for (const std::filesystem::path& folder : {staging, file.parent_path()}) {
        std::string temporary = (folder / (leftover_prefix("write") + "XXXXXX")).string();
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) return std::unexpected(ErrorChain::system_errno(errno));
        bool written = write_all(fd, content) && ::fchmod(fd, mode & 07777) == 0 && ::fsync(fd) == 0;
        int number = errno;
        if (::close(fd) != 0 && written) {
            written = false;
            number = errno;
        }
        if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return {};
        if (written) number = errno;
        ::unlink(temporary.c_str());
        if (!written || number != EXDEV) return std::unexpected(ErrorChain::system_errno(number));
    }
    return std::unexpected(ErrorChain::system_errno(EXDEV));
}

}  // namespace tarvel
