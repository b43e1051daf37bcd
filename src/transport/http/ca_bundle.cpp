#include "transport/http/ca_bundle.hpp"

#include "transport/http/http_error.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvel {
namespace {

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Up to `limit` bytes, or nothing when a read fails.
std::optional<std::string> read_at_most(int fd, std::size_t limit) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace

std::expected<std::vector<vesk_net::tls::Certificate>, LibraryError> load_ca_bundle(const std::filesystem::path& path) {
    // Non-blocking, so a named pipe given as the bundle cannot hang the open; it is refused below.
    OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::unexpected(net_error("could not open Git HTTPS CA bundle"));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(net_error("could not inspect Git HTTPS CA bundle"));
    if (!S_ISREG(status.st_mode)) return std::unexpected(net_error("Git HTTPS CA bundle must be a regular file"));
    auto bytes = read_at_most(file.get(), ca_bundle_limit + 1);
    if (!bytes) return std::unexpected(net_error("could not read Git HTTPS CA bundle"));
    if (bytes->size() > ca_bundle_limit) return std::unexpected(net_error("Git HTTPS CA bundle exceeds 4 MiB"));
    auto certificates = vesk_net::tls::parse_pem_certificates(*bytes);
    if (!certificates) return std::unexpected(net_error("invalid Git HTTPS CA bundle"));
    if (certificates->empty()) return std::unexpected(net_error("Git HTTPS CA bundle contains no certificates"));
    return std::move(*certificates);
}

}  // namespace tarvel
