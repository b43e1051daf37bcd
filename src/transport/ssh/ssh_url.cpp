#include "transport/ssh/ssh_url.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace tarvel {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading and trailing C0 controls and spaces go, and tabs and line breaks anywhere.
std::string preprocess(std::string_view text) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    std::string cleaned;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    return cleaned;
}

std::expected<std::string, std::string> read_scheme(std::string_view& rest) {
    auto colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0])) return std::unexpected("no scheme");
    std::string scheme;
    for (char c : rest.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::unexpected("bad scheme");
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    rest.remove_prefix(colon + 1);
    return scheme;
}

// WHATWG serialisation: lower-case hexadecimal pieces, the first longest run of two or more
// zero pieces compressed to "::".
std::string serialise_ipv6(const std::array<unsigned char, 16>& bytes) {
    std::array<unsigned, 8> pieces{};
    for (int i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_length) best = i, best_length = j - i;
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i != 7) out += ':';
    }
    return out + "]";
}

std::expected<std::string, std::string> parse_host(std::string_view host) {
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return std::unexpected("unclosed IPv6 address");
        std::string inner(host.substr(1, host.size() - 2));
        std::array<unsigned char, 16> bytes{};
        if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return std::unexpected("invalid IPv6 address");
        return serialise_ipv6(bytes);
    }
    constexpr std::string_view forbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    std::string out;
    for (char c : host) {
        if (forbidden.find(c) != std::string_view::npos) return std::unexpected("forbidden host character");
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e) out += fmt::format("%{:02X}", byte);
        else out.push_back(c);
    }
    return out;
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) return std::unexpected("invalid port");
    auto first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return std::uint16_t{0};
    digits.remove_prefix(first);
    unsigned value = 0;
    if (digits.size() > 5 || std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc{} ||
        value > 65535)
        return std::unexpected("port out of range");
    return static_cast<std::uint16_t>(value);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// "." and ".." segments of an absolute path are resolved as the URL standard does.
std::string resolve_dot_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::string_view rest = path.substr(1);
    while (true) {
        auto slash = rest.find('/');
        auto segment = rest.substr(0, slash);
        bool last = slash == std::string_view::npos;
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.push_back({});
        } else if (is_single_dot(segment)) {
            if (last) segments.push_back({});
        } else {
            segments.push_back(segment);
        }
        if (last) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out;
    for (auto segment : segments) out += fmt::format("/{}", segment);
    return out;
}

std::expected<void, std::string> parse_authority(std::string_view authority, SshUrlParts& parts) {
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        auto userinfo = authority.substr(0, at);
        auto colon = userinfo.find(':');
        parts.username = std::string(userinfo.substr(0, colon));
        parts.has_password = colon != std::string_view::npos && colon + 1 < userinfo.size();
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::unexpected("credentials without a host");
    }
    auto bracket_end = authority.rfind(']');
    auto colon = authority.rfind(':');
    std::string_view host = authority, port;
    if (colon != std::string_view::npos && (bracket_end == std::string_view::npos || colon > bracket_end)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() && !port.empty()) return std::unexpected("port without a host");
    auto parsed_host = parse_host(host);
    if (!parsed_host) return std::unexpected(parsed_host.error());
    auto parsed_port = parse_port(port);
    if (!parsed_port) return std::unexpected(parsed_port.error());
    parts.host = std::move(*parsed_host);
    parts.port = *parsed_port;
    return {};
}

}  // namespace

std::expected<SshUrlParts, std::string> parse_ssh_url_parts(std::string_view input) {
    std::string cleaned = preprocess(input);
    std::string_view rest = cleaned;
    SshUrlParts parts;
    auto scheme = read_scheme(rest);
    if (!scheme) return std::unexpected(scheme.error());
    parts.scheme = std::move(*scheme);

    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.has_fragment = true;
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        parts.has_query = true;
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        if (auto authority = parse_authority(rest.substr(0, slash), parts); !authority)
            return std::unexpected(authority.error());
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    if (rest.starts_with('/')) parts.path = resolve_dot_segments(rest);
    else parts.path = std::string(rest);
    return parts;
}

}  // namespace tarvel
