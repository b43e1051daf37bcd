#include "transport/transport_registration.hpp"

#include "git/git_handles.hpp"
#include "transport/error_handover.hpp"
#include "transport/http/http_transport.hpp"
#include "transport/ssh/ssh_transport.hpp"

#include <fmt/format.h>
#include <git2/sys/transport.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>

namespace tarvel {

namespace {

using Factory = std::expected<TransportHandle, LibraryError> (*)(git_remote*);

template <Factory factory>
int transport_entry(git_transport** out, git_remote* owner, void*) {
    *out = nullptr;
    auto transport = factory(owner);
    if (!transport) return hand_over_to_libgit2(transport.error());
    *out = transport->release();
    return 0;
}

// libgit2 1.5.1 hands an existing local directory whose path holds ':' to the "ssh" transport,
// as if it were "host:path". Such a remote is served locally, as git does. The factory does not
// learn the direction, so this applies only where fetch and push use the same address.
bool is_local_directory_remote(git_remote* owner) {
    const char* url = git_remote_url(owner);
    const char* push_url = git_remote_pushurl(owner);
    if (url == nullptr || (push_url != nullptr && std::string_view(push_url) != url)) return false;
    if (std::string_view(url).find("://") != std::string_view::npos) return false;
    std::error_code error;
    return std::filesystem::is_directory(url, error);
}

int ssh_entry(git_transport** out, git_remote* owner, void* payload) {
    if (owner != nullptr && is_local_directory_remote(owner)) return git_transport_local(out, owner, nullptr);
    return transport_entry<ssh_transport_factory>(out, owner, payload);
}

// libgit2 1.5.1 appends "://" itself, and sets no message when a scheme is already taken.
std::expected<void, LibraryError> register_schemes(std::span<const std::string_view> schemes, git_transport_cb entry) {
    for (std::string_view scheme : schemes) {
        const std::string name(scheme);
        git_error_clear();  // an earlier call's message must not stand in for this one's
        if (int rc = git_transport_register(name.c_str(), entry, nullptr); rc < 0) {
            if (git_error_last() == nullptr)
                return std::unexpected(
                    program_failure(fmt::format("could not register Git transport for {} (code {})", scheme, rc)));
            return std::unexpected(last_library_error(rc));
        }
    }
    return {};
}

}  // namespace

std::expected<void, LibraryError> register_http_transports() {
    static constexpr std::array<std::string_view, 2> schemes{"http", "https"};
    return register_schemes(schemes, transport_entry<http_transport_factory>);
}

std::expected<void, LibraryError> register_ssh_transports() {
    static constexpr std::array<std::string_view, 3> schemes{"ssh", "git+ssh", "ssh+git"};
    return register_schemes(schemes, ssh_entry);
}

std::optional<std::string> register_transports_once() {
    static std::once_flag once;
    static std::optional<std::string> remembered;
    std::call_once(once, [] {
        ensure_libgit2();
        auto registered = register_http_transports();
        if (registered) registered = register_ssh_transports();
        if (!registered) remembered = registered.error().message;
    });
    return remembered;
}

}  // namespace tarvel
