#include "transport/ssh/ssh_address.hpp"

#include "git/shell_quote.hpp"
#include "git/text.hpp"
#include "transport/ssh/ssh_url.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tarvel {

namespace {

std::string strip_brackets(std::string_view host) {
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    return std::string(host);
}

bool is_ssh_scheme(std::string_view scheme) { return scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git"; }

std::expected<SshTarget, ErrorChain> parse_url_form(std::string_view address) {
    auto parts = parse_ssh_url_parts(address);
    if (!parts) return std::unexpected(ErrorChain::message(parts.error()).with_context("invalid SSH URL"));
    if (!is_ssh_scheme(parts->scheme) || parts->has_password || parts->has_query || parts->has_fragment)
        return refusal("unsupported SSH URL components");
    if (!parts->host || parts->host->empty()) return refusal("SSH URL has no host");
    SshTarget target;
    target.host = strip_brackets(*parts->host);
    target.port = parts->port.value_or(22);
    target.port_given = parts->port.has_value();
    auto user = percent_decode_ssh(parts->username);
    if (!user) return std::unexpected(user.error());
    target.user = std::move(*user);
    std::string_view path = parts->path;
    // "/~me/repo" names a path under a home directory, as git writes it.
    if (path.starts_with("/~")) path.remove_prefix(1);
    auto decoded = percent_decode_ssh(path);
    if (!decoded) return std::unexpected(decoded.error());
    target.path = std::move(*decoded);
    return target;
}

std::expected<SshTarget, ErrorChain> parse_scp_form(std::string_view address) {
    constexpr std::string_view form_message = "SSH remote must have host:path or ssh:// form";
    std::size_t colon;
    if (auto bracket = address.find('['); bracket != std::string_view::npos) {
        auto end = address.find("]:", bracket);
        if (end == std::string_view::npos) return refusal(std::string(form_message));
        colon = end + 1;
    } else {
        colon = address.find(':');
        if (colon == std::string_view::npos) return refusal(std::string(form_message));
    }
    auto authority = address.substr(0, colon);
    SshTarget target;
    target.path = std::string(address.substr(colon + 1));
    // As git reads it: "user@[host]" and "[user@host]" both log in as "user".
    if (const auto bracketed_host = authority.find("@["); bracketed_host != std::string_view::npos) {
        target.user = std::string(authority.substr(0, bracketed_host));
        authority.remove_prefix(bracketed_host + 1);
    } else if (authority.starts_with('[') && authority.ends_with(']')) {
        authority = authority.substr(1, authority.size() - 2);
    }
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        target.user += std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    target.host = strip_brackets(authority);
    return target;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // U+0080 to U+009F
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::expected<SshTarget, ErrorChain> parse_ssh_address(std::string_view address) {
    if (address.find("://") != std::string_view::npos) return parse_url_form(address);
    return parse_scp_form(address);
}

std::expected<SshTarget, ErrorChain> complete_ssh_target(SshTarget target,
                                                         const std::optional<std::string>& default_user) {
    if (target.user.empty()) {
        if (default_user && !default_user->empty()) target.user = *default_user;
        else if (auto user = environment_text("USER")) target.user = std::move(*user);
        else if (auto username = environment_text("USERNAME")) target.user = std::move(*username);
        else return refusal("SSH remote needs a username");
    }
    if (target.host.empty() || target.user.empty() || target.path.empty() || target.path.starts_with('-') ||
        has_control_character(target.host) || has_control_character(target.user) || has_control_character(target.path))
        return refusal("invalid SSH host, username, or repository path");
    return target;
}

std::expected<std::string, ErrorChain> percent_decode_ssh(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return refusal("invalid percent escape in SSH URL");
        bytes.push_back(static_cast<char>(high << 4 | low));
        i += 2;
    }
    if (!is_valid_utf8(bytes)) return refusal("SSH URL is not UTF-8");
    return bytes;
}

std::string ssh_remote_command(std::string_view service_name, std::string_view path) {
    return fmt::format("{} {}", service_name, single_quoted(path));
}

}  // namespace tarvel
