#include "transport/ssh/known_hosts.hpp"

#include "git/text.hpp"
#include "transport/ssh/base64_decode.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace tarvel {

namespace {

// Lines end at "\n" or "\r\n".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> split_whitespace(std::string_view line) {
    std::vector<std::string_view> fields;
    constexpr std::string_view blanks = " \t\v\f\r\n";
    while (true) {
        auto start = line.find_first_not_of(blanks);
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        auto end = line.find_first_of(blanks);
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end);
    }
    return fields;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

bool hashed_pattern_matches(std::string_view pattern, std::string_view name) {
    pattern.remove_prefix(3);  // "|1|"
    auto bar = pattern.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = decode_base64(pattern.substr(0, bar));
    auto hash = decode_base64(pattern.substr(bar + 1));
    if (!salt || !hash) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
             reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &length) == nullptr)
        return false;
    return *hash == std::string_view(reinterpret_cast<const char*>(digest), length);
}

bool host_field_matches(std::string_view field, std::string_view name) {
    for (auto pattern : split_at(field, ',')) {
        if (pattern.starts_with("|1|") ? hashed_pattern_matches(pattern, name) : pattern == name) return true;
    }
    return false;
}

std::expected<void, ErrorChain> check_revoked_lines(const std::vector<std::string_view>& lines,
                                                    const SshPublicKey& server_key) {
    for (auto line : lines) {
        auto fields = split_whitespace(line);
        if (fields.empty() || fields[0] != "@revoked") continue;
        if (fields.size() < 4) return refusal("malformed revoked SSH host key");
        auto key = parse_ssh_public_key_base64(fields[3]);
        if (!key) return std::unexpected(key.error());
        if (*key == server_key) return refusal("SSH host key is explicitly revoked");
    }
    return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[8192];
    while (true) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ::close(fd);
            if (got < 0) return std::nullopt;
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::expected<SshPublicKey, ErrorChain> parse_ssh_public_key_blob(std::string blob) {
    if (blob.size() < 4) return refusal("SSH public key is too short");
    std::size_t length = static_cast<unsigned char>(blob[0]) << 24 | static_cast<unsigned char>(blob[1]) << 16 |
                         static_cast<unsigned char>(blob[2]) << 8 | static_cast<unsigned char>(blob[3]);
    if (length == 0 || length > blob.size() - 4) return refusal("SSH public key has no valid algorithm name");
    std::string type = blob.substr(4, length);
    if (blob.size() == 4 + length) return refusal("SSH public key has no key data");
    return SshPublicKey{std::move(type), std::move(blob)};
}

std::expected<SshPublicKey, ErrorChain> parse_ssh_public_key_base64(std::string_view text) {
    auto blob = decode_base64(text);
    if (!blob) return std::unexpected(ErrorChain::message(fmt::format("SSH public key: {}", blob.error())));
    return parse_ssh_public_key_blob(std::move(*blob));
}

std::string known_hosts_name(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return fmt::format("[{}]:{}", host, port);
}

std::expected<void, ErrorChain> check_known_hosts_text(std::string_view text, std::string_view host, std::uint16_t port,
                                                       const SshPublicKey& server_key) {
    auto lines = split_lines(text);
    if (auto revoked = check_revoked_lines(lines, server_key); !revoked) return revoked;

    const std::string name = known_hosts_name(host, port);
    std::size_t line_number = 0;
    for (auto line : lines) {
        if (line.starts_with('#')) continue;
        ++line_number;
        auto fields = split_at(line, ' ');
        if (fields.size() < 3 || fields[0].starts_with('@') || !host_field_matches(fields[0], name)) continue;
        auto key = parse_ssh_public_key_base64(fields[2]);
        if (!key) return std::unexpected(key.error());
        if (key->type != server_key.type) continue;
        if (key->blob == server_key.blob) return {};
        return refusal(fmt::format("The server key changed at line {}", line_number));
    }
    return refusal("unknown SSH host key; verify and add it to ~/.ssh/known_hosts first");
}

std::vector<std::string> known_host_key_types(std::string_view text, std::string_view host, std::uint16_t port) {
    const std::string name = known_hosts_name(host, port);
    std::vector<std::string> types;
    for (auto line : split_lines(text)) {
        if (line.starts_with('#')) continue;
        auto fields = split_at(line, ' ');
        if (fields.size() < 3 || fields[0].starts_with('@') || !host_field_matches(fields[0], name)) continue;
        auto key = parse_ssh_public_key_base64(fields[2]);
        if (key && std::find(types.begin(), types.end(), key->type) == types.end()) types.push_back(key->type);
    }
    return types;
}

std::vector<std::string> known_host_key_types_in_file(const std::filesystem::path& file, std::string_view host,
                                                      std::uint16_t port) {
    auto text = read_whole_file(file);
    if (!text || !is_valid_utf8(*text)) return {};
    return known_host_key_types(*text, host, port);
}

std::vector<std::string_view> order_host_key_algorithms(std::span<const std::string_view> algorithms,
                                                        std::span<const std::string> known_types) {
    auto known = [&](std::string_view algorithm) {
        std::string_view type = algorithm.starts_with("rsa-sha2-") ? std::string_view("ssh-rsa") : algorithm;
        return std::find(known_types.begin(), known_types.end(), type) != known_types.end();
    };
    std::vector<std::string_view> ordered(algorithms.begin(), algorithms.end());
    if (ordered.empty() || known(ordered.front())) return ordered;
    std::stable_partition(ordered.begin(), ordered.end(), known);
    return ordered;
}

std::expected<void, ErrorChain> check_known_hosts_file(const std::filesystem::path& file, std::string_view host,
                                                       std::uint16_t port, const SshPublicKey& server_key) {
    auto text = read_whole_file(file);
    if (!text || !is_valid_utf8(*text))
        return refusal("cannot read ~/.ssh/known_hosts; trust the server explicitly first");
    return check_known_hosts_text(*text, host, port, server_key);
}

}  // namespace tarvel
