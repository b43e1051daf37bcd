// Feeds arbitrary bytes to what reads a credential helper's answer and to the scope of an http(s)
// remote (its URL and the repository's credential settings): nothing may crash, a value read back
// never holds a line break, and what a helper is told has exactly the lines it should, so a URL or
// a setting cannot add a line of its own. The first byte chooses the reader.
#include "transport/http/credential_helpers.hpp"
#include "transport/http/credential_scope.hpp"
#include "vesk_net/url.hpp"

#include <git2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// Aborts naming the line of the check that failed.
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

// What a helper is told: "key=value" lines with no other line breaks, ended by an empty line.
void check_helper_input(const tarvel::CredentialScope& scope, const std::optional<tarvel::SecretText>& username) {
    auto input = tarvel::helper_input(scope, username);
    if (!input) return;
    const std::size_t lines = 2 + (scope.path ? 1 : 0) + (username ? 1 : 0);
    require(input->ends_with("\n\n"));
    require(static_cast<std::size_t>(std::count(input->begin(), input->end(), '\n')) == lines + 1);
    require(input->find('\0') == std::string::npos);
}

void check_answer(std::string_view output, bool known_user) {
    std::optional<tarvel::SecretText> username;
    if (known_user) username.emplace("alice");
    std::optional<tarvel::SecretText> password;
    auto read = tarvel::read_helper_answer(output, username, password);
    if (!read) return;
    if (known_user) require(username && username->view() == "alice");
    for (const auto* value : {&username, &password})
        if (*value) require((*value)->view().find('\n') == std::string_view::npos);
    tarvel::CredentialScope scope;
    scope.protocol = "https";
    scope.host = "example.com";
    check_helper_input(scope, username);
}

void check_scope(std::string_view bytes) {
    auto end = bytes.find('\n');
    std::string url_text(bytes.substr(0, end));
    std::string config_text(end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1));
    static const std::string file = [] {
        git_libgit2_init();
        // Memory-backed where there is such a folder: the file is rewritten for every input.
        std::string name = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/credentials-fuzz-XXXXXX";
        int fd = ::mkstemp(name.data());
        require(fd >= 0);
        ::close(fd);
        return name;
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << config_text;
    git_config* config = nullptr;
    if (git_config_open_ondisk(&config, file.c_str()) != 0) return;
    git_config* snapshot = nullptr;
    require(git_config_snapshot(&snapshot, config) == 0);
    git_config_free(config);

    if (auto url = vesk_net::Url::parse(url_text)) {
        auto prefixes = tarvel::credential_key_prefixes(url_text, *url);
        require(prefixes.size() >= 2 && prefixes[0] == "credential");
    }
    auto scope = tarvel::build_credential_scope(url_text, snapshot);
    if (scope && *scope) {
        const auto& found = **scope;
        require(found.protocol == "http" || found.protocol == "https");
        require(found.url == url_text);
        std::optional<tarvel::SecretText> username;
        if (found.username) username.emplace(*found.username);
        check_helper_input(found, username);
    }
    git_config_free(snapshot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: check_answer(bytes, false); break;
    case 1: check_answer(bytes, true); break;
    default: check_scope(bytes); break;
    }
    return 0;
}
