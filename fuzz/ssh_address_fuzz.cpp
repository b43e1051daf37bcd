// Feeds arbitrary bytes to the SSH address parser and the known_hosts reader: nothing may crash,
// an accepted address is safe to hand to a remote shell, and every verdict is one the user can read.
#include "transport/ssh/known_hosts.hpp"
#include "transport/ssh/ssh_address.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool has_control(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

void fuzz_address(std::string_view text) {
    auto parsed = tarvel::parse_ssh_address(text);
    if (!parsed) {
        require(!parsed.error().outermost_text().empty());
        return;
    }
    auto target = tarvel::complete_ssh_target(*parsed, std::string("fuzz"));
    if (!target) return;
    require(!target->host.empty() && !target->user.empty() && !target->path.empty());
    require(target->path[0] != '-' && !has_control(target->host) && !has_control(target->user) &&
            !has_control(target->path));
    // Between the outer quotes, the only quote characters are the escaped ones.
    std::string command = tarvel::ssh_remote_command("git-upload-pack", target->path);
    std::string_view prefix = "git-upload-pack '";
    require(command.starts_with(prefix) && command.size() > prefix.size() && command.back() == '\'');
    std::string_view quoted = std::string_view(command).substr(prefix.size(), command.size() - prefix.size() - 1);
    std::string undone;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\'') {
            require(quoted.compare(i, 4, "'\\''") == 0);
            undone.push_back('\'');
            i += 3;
        } else {
            undone.push_back(quoted[i]);
        }
    }
    require(undone == target->path);
}

void fuzz_known_hosts(std::string_view text, std::uint16_t port) {
    static const auto server =
        tarvel::parse_ssh_public_key_base64("AAAAC3NzaC1lZDI1NTE5AAAAIKKTmMLpJy3JyKed77yCKEtH7ttX7dcSg9zWXjHQfmhs");
    require(server.has_value());
    auto verdict = tarvel::check_known_hosts_text(text, "example", port, *server);
    if (!verdict) require(!verdict.error().outermost_text().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz_address(text);
    fuzz_known_hosts(text, size % 2 == 0 ? 22 : 2222);
    return 0;
}
