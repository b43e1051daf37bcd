#include "transport/local_transport.hpp"

#include "git/printable_text.hpp"
#include "transport/error_handover.hpp"

#include <bounded_command/bounded_command.hpp>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <vector>

namespace tarvel {

namespace {

constexpr std::string_view file_scheme = "file://";

// What git clears before it runs a service for a local remote: the child must find the remote's
// repository, not the one this program has open. GIT_PROTOCOL would ask for a protocol libgit2
// does not speak.
const std::vector<std::string> repository_environment{
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX", "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_SHALLOW_FILE", "GIT_COMMON_DIR", "GIT_PROTOCOL"};

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

// The last lines the child wrote to its standard error, cleaned for showing.
std::string error_lines(bounded_command::Stream& child) {
    const std::string errors = child.error_output();
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < errors.size()) {
        std::size_t end = errors.find('\n', start);
        if (end == std::string::npos) end = errors.size();
        if (end > start) lines.emplace_back(errors.data() + start, end - start);
        start = end + 1;
    }
    std::string joined;
    const std::size_t first = lines.size() > 2 ? lines.size() - 2 : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!joined.empty()) joined += "; ";
        joined += printable_text(lines[i]);
    }
    return joined;
}

class LocalStream final : public TransportStream {
public:
    LocalStream(std::string program, bounded_command::Stream child)
        : program_(std::move(program)), child_(std::move(child)) {}

    std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
        auto got = child_.read(buffer);
        if (!got) return std::unexpected(io_error(got.error()));
        if (*got > 0 || buffer.empty()) return *got;
        // The end of its output: a service that failed says why on its standard error.
        auto finished = child_.finish();
        if (!finished) return std::unexpected(io_error(finished.error()));
        if (!finished->success) return std::unexpected(exit_error(finished->exit_status));
        return 0;
    }

    std::expected<std::size_t, IoError> write(std::span<const char> bytes) override {
        auto put = child_.write(bytes);
        if (!put) return std::unexpected(io_error(put.error()));
        return *put;
    }

private:
    IoError io_error(const bounded_command::Failure& failure) {
        const IoErrorKind kind = failure.kind == bounded_command::FailureKind::TimedOut ? IoErrorKind::TimedOut
                                 : failure.text.find("Broken pipe") != std::string::npos ? IoErrorKind::BrokenPipe
                                                                                         : IoErrorKind::Other;
        return with_errors(IoError{kind, fmt::format("{}: {}", program_, failure.text)});
    }

    IoError exit_error(int status) {
        const std::string how = status < 0 ? "was killed" : fmt::format("exited with status {}", status);
        return with_errors(IoError{IoErrorKind::Other, fmt::format("{} {}", program_, how)});
    }

    IoError with_errors(IoError error) {
        if (const std::string lines = error_lines(child_); !lines.empty()) error.text += ": " + lines;
        return error;
    }

    std::string program_;
    bounded_command::Stream child_;
};

}  // namespace

bool is_local_url(std::string_view url) {
    if (url.starts_with(file_scheme)) return true;
    if (url.find("://") != std::string_view::npos) return false;
    const std::size_t colon = url.find(':');
    const std::size_t slash = url.find('/');
    return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

std::expected<std::string, ErrorChain> resolve_local_url(git_repository* repo, std::string_view url) {
    if (!is_local_url(url)) return std::string(url);
    if (url.starts_with(file_scheme)) {
        const std::string_view rest = url.substr(file_scheme.size());
        const auto path = percent_decoded(rest);
        if (!path || !path->starts_with('/'))
            return std::unexpected(ErrorChain::message(fmt::format("file URL {} names no absolute path", url)));
        return std::string(url);
    }
    if (url.empty()) return std::unexpected(ErrorChain::message("remote URL is empty"));
    std::filesystem::path path(url);
    if (path.is_absolute()) return path.string();
    // git runs from the top of the work tree, or inside the git directory when there is none.
    const char* base = git_repository_workdir(repo);
    if (base == nullptr) base = git_repository_path(repo);
    return (std::filesystem::path(base) / path).string();
}

int local_transport_entry(git_transport** out, git_remote* owner, void*) {
    *out = nullptr;
    auto transport = stateful_smart_transport(owner, std::make_unique<LocalSubtransport>());
    if (!transport) return hand_over_to_libgit2(transport.error());
    *out = transport->release();
    return 0;
}

std::expected<std::unique_ptr<TransportStream>, LibraryError> LocalSubtransport::action(std::string_view url,
                                                                                        SmartService service) {
    std::string path(url);
    if (url.starts_with(file_scheme)) {
        auto decoded = percent_decoded(url.substr(file_scheme.size()));
        if (!decoded) return std::unexpected(program_failure("invalid file URL"));
        path = std::move(*decoded);
    }
    // Resolved before the transport was made; a relative path here would follow the process's directory.
    if (!path.starts_with('/')) return std::unexpected(program_failure("local remote path is not absolute"));
    const bool upload = service == SmartService::UploadPackList || service == SmartService::UploadPack;
    const std::string program = upload ? "git-upload-pack" : "git-receive-pack";
    const std::array<std::string, 1> arguments{path};
    bounded_command::StreamOptions options;
    options.unset_environment = repository_environment;
    options.idle_limit = idle_limit_;
    auto child = bounded_command::Stream::start(program, arguments, options);
    if (!child) {
        if (child.error().kind == bounded_command::FailureKind::NotFound)
            return std::unexpected(program_failure(fmt::format("{} not found: local remotes need the git CLI", program)));
        return std::unexpected(program_failure(fmt::format("cannot run {}: {}", program, child.error().text)));
    }
    return std::make_unique<LocalStream>(program, std::move(*child));
}

}  // namespace tarvel
