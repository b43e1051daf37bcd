/*
 * Resolves what an OpenSSH-style client configuration says about one host and merges it into a
 * connection target. A Reader holds the state for one lookup: the host as written, the remote and
 * local user, the home directory and the settings gathered so far. read_file walks the lines, and
 * Host and Match lines decide whether later keywords apply. Include recurses through glob results,
 * and take records each keyword only while it is still unset, except that IdentityFile
 * accumulates. apply_ssh_config runs this on ~/.ssh/config, and prefer_configured_identities moves
 * agent keys named by IdentityFile to the front.
 */
#include "transport/ssh/ssh_config.hpp"

#include "git/printable_text.hpp"
#include "git/text.hpp"
#include "transport/ssh/base64_decode.hpp"

#include <fmt/format.h>

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

namespace tarvel {
namespace {

// Counts nested Include levels: the top-level file is read at depth 0 and each Include adds one,
// so a file reached at depth 17 is refused instead of recursing forever through a file that
// includes itself.
constexpr int include_depth_limit = 16;

// std::tolower takes an unsigned char value; passing a negative char straight through would be
// undefined for bytes above 0x7f.
char folded(char c, bool ignore_case) {
    return ignore_case ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = folded(c, true);
    return out;
}

// Words of a line as OpenSSH splits them: blanks separate, double quotes group, and the first
// word may end in "=" (or be followed by one).
std::expected<std::vector<std::string>, std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        // A lone "=" after the keyword is skipped, so "Port=22", "Port = 22" and "Port =22" all
        // give {"Port", "22"}.
        if (words.size() == 1 && line[i] == '=') {
            ++i;
            continue;
        }
        std::string word;
        // A quoted word runs to the next quote with no escapes and loses its quotes, so "" gives
        // an empty word.
        if (line[i] == '"') {
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) return std::unexpected("unterminated quote");
            word = std::string(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            // An unquoted word also ends at a quote, so ab"cd" gives {"ab", "cd"}; it ends at "="
            // only while it is the first word, so values may contain "=".
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '"' &&
                   !(words.empty() && line[i] == '='))
                word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Holds the state of one lookup across the top-level file and every Include; settings only gain
// values, and current_host switches to HostName once one is taken.
struct Reader {
    std::string_view original_host;
    std::string remote_user;  // the address's, else the local one, as OpenSSH's %r
    std::string local_user;
    std::filesystem::path home;
    SshHostSettings settings;

    // Host lines keep matching original_host, but %h and Match host see the HostName once it is
    // set.
    std::string current_host() const {
        return settings.host_name ? *settings.host_name : std::string(original_host);
    }

    // "%h", "%d", "%u", "%r" and "%%" as OpenSSH expands them in the keywords we read.
    std::expected<std::string, ErrorChain> expand(std::string_view value, bool with_home) const {
        std::string out;
        // "~" is replaced only when it stands alone or before "/", so "~user/x" keeps its tilde;
        // with home /home/a, "~/.ssh/id" becomes "/home/a/.ssh/id", since the "/" is left for the
        // loop.
        if (with_home && (value == "~" || value.starts_with("~/"))) {
            out = home.string();
            value.remove_prefix(1);
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] != '%') {
                out += value[i];
                continue;
            }
            // A trailing lone "%" reads token '\0', which falls to the default branch and fails
            // like any unsupported token.
            const char token = i + 1 < value.size() ? value[++i] : '\0';
            switch (token) {
            case '%': out += '%'; break;
            case 'h': out += current_host(); break;
            case 'd': out += home.string(); break;
            case 'u': out += local_user; break;
            case 'r': out += remote_user; break;
            default:
                return std::unexpected(ErrorChain::message(
                    fmt::format("~/.ssh/config: \"%{}\" is not supported in \"{}\"", token, printable_text(value))));
            }
        }
        return out;
    }

    // Criteria are ANDed: any failing one clears result, but later criteria are still read and
    // checked. For example, "Match host a !user b" with host a and user b yields false.
    std::expected<bool, ErrorChain> match_line(const std::vector<std::string>& words) const {
        if (words.size() < 2) return std::unexpected(ErrorChain::message("~/.ssh/config: Match needs a criterion"));
        bool result = true;
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::string criterion = lower(words[i]);
            const bool negate = criterion.starts_with('!');
            if (negate) criterion.erase(0, 1);
            if (criterion == "all") {
                if (negate) result = false;
                continue;
            }
            if (criterion == "canonical" || criterion == "final") {
                // Names are never canonicalised, so "canonical" never matches; OpenSSH's last pass,
                // which "final" matches, is the only one here.
                if ((criterion == "final") == negate) result = false;
                continue;
            }
            // Every remaining criterion takes the next word as its argument.
            if (i + 1 >= words.size())
                return std::unexpected(ErrorChain::message(
                    fmt::format("~/.ssh/config: Match {} needs an argument", printable_text(criterion))));
            const std::string& argument = words[++i];
            if (criterion == "exec") {
                if (!result) continue;  // OpenSSH runs no command once an earlier criterion failed
                return std::unexpected(ErrorChain::message(
                    "~/.ssh/config: \"Match exec\" applies to this host, and Tarvel does not run commands from "
                    "the SSH configuration; connect with git, or give the host a block without it"));
            }
            std::vector<std::string> patterns;
            std::size_t start = 0;
            // Using <= makes an empty argument or a trailing comma yield an empty pattern: "a,b,"
            // gives {"a", "b", ""}, and an empty pattern matches only empty text.
            while (start <= argument.size()) {
                const std::size_t comma = std::min(argument.find(',', start), argument.size());
                patterns.emplace_back(argument.substr(start, comma - start));
                start = comma + 1;
            }
            bool matched;
            // Host names compare case-insensitively, user names exactly.
            if (criterion == "host") matched = ssh_pattern_list_matches(patterns, current_host(), true);
            else if (criterion == "originalhost") matched = ssh_pattern_list_matches(patterns, original_host, true);
            else if (criterion == "user") matched = ssh_pattern_list_matches(patterns, remote_user, false);
            else if (criterion == "localuser") matched = ssh_pattern_list_matches(patterns, local_user, false);
            else
                return std::unexpected(ErrorChain::message(fmt::format(
                    "~/.ssh/config: \"Match {}\" is not supported by Tarvel's SSH client", printable_text(criterion))));
            if (matched == negate) result = false;
        }
        return result;
    }

    // Unknown keywords are ignored, and words past the second never reach a value. ProxyCommand
    // and ProxyJump are refused unless their value is "none", and only while the block applies.
    std::expected<void, ErrorChain> take(const std::string& keyword, const std::vector<std::string>& words) {
        const std::string value = words.size() > 1 ? words[1] : std::string();
        if (keyword == "proxycommand" || keyword == "proxyjump") {
            if (lower(value) == "none") return {};
            return std::unexpected(ErrorChain::message(fmt::format(
                "~/.ssh/config: {} applies to this host, and Tarvel's SSH client connects only directly; "
                "connect with git, or give the host a block without it",
                keyword == "proxycommand" ? "ProxyCommand" : "ProxyJump")));
        }
        if (keyword == "hostname") {
            // An empty value leaves HostName unset, so a later line can still set it. Because %h
            // is expanded before host_name is set, it yields the original name.
            if (settings.host_name || value.empty()) return {};
            auto expanded = expand(value, false);
            if (!expanded) return std::unexpected(expanded.error());
            settings.host_name = std::move(*expanded);
        } else if (keyword == "port") {
            // The "already set" check comes before parsing, so a bad Port after a good one is
            // never looked at.
            if (settings.port) return {};
            unsigned number = 0;
            // from_chars rejects signs, leading blanks and empty text. The end check refuses
            // "22x", the range check refuses "0" and "70000", and an over-long number fails with
            // result_out_of_range.
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc{} || end != value.data() + value.size() || number == 0 || number > 65535)
                return std::unexpected(
                    ErrorChain::message(fmt::format("~/.ssh/config: bad port \"{}\"", printable_text(value))));
            settings.port = static_cast<std::uint16_t>(number);
        } else if (keyword == "user") {
            // User is stored as written, with no % expansion.
            if (!settings.user && !value.empty()) settings.user = value;
        } else if (keyword == "identityfile") {
            if (value.empty()) return {};
            auto expanded = expand(value, true);
            if (!expanded) return std::unexpected(expanded.error());
            std::filesystem::path file(*expanded);
            // Relative paths resolve against home, and a path already listed keeps its first
            // position, which becomes the preference order later.
            if (file.is_relative()) file = home / file;
            if (std::ranges::find(settings.identity_files, file) == settings.identity_files.end())
                settings.identity_files.push_back(std::move(file));
        }
        return {};
    }

    std::expected<void, ErrorChain> read_file(const std::filesystem::path& file, int depth) {
        if (depth > include_depth_limit)
            return std::unexpected(ErrorChain::message("~/.ssh/config: Include nested too deeply"));
        std::ifstream in(file);
        // A missing or unreadable file, included or top-level, counts as empty.
        if (!in) return {};
        // Starts true so keywords before any Host line apply to every host; each included file
        // starts active again, and its Host lines do not change the including file's state.
        bool active = true;
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            // Strips a CR so files with CRLF line endings parse the same.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto words = split_words(line);
            if (!words)
                return std::unexpected(ErrorChain::message(
                    fmt::format("{} line {}: {}", printable_text(file.string()), number, words.error())));
            if (words->empty() || (*words)[0].starts_with('#')) continue;
            const std::string keyword = lower((*words)[0]);
            if (keyword == "host") {
                std::vector<std::string> patterns(words->begin() + 1, words->end());
                active = ssh_pattern_list_matches(patterns, original_host, true);
                continue;
            }
            if (keyword == "match") {
                auto matched = match_line(*words);
                if (!matched) return std::unexpected(matched.error());
                active = *matched;
                continue;
            }
            // An Include inside a block that does not apply is skipped, so its files are never
            // read.
            if (!active) continue;
            if (keyword == "include") {
                for (std::size_t i = 1; i < words->size(); ++i) {
                    auto included = include((*words)[i], depth);
                    if (!included) return included;
                }
                continue;
            }
            if (auto taken = take(keyword, *words); !taken) return taken;
        }
        return {};
    }

    std::expected<void, ErrorChain> include(const std::string& pattern, int depth) {
        auto expanded = expand(pattern, true);
        if (!expanded) return std::unexpected(expanded.error());
        std::filesystem::path path(*expanded);
        // A relative Include is taken under home/.ssh, and POSIX glob returns matches sorted. A
        // pattern matching nothing leaves rc nonzero and reads no file.
        if (path.is_relative()) path = home / ".ssh" / path;
        glob_t found{};
        const int rc = ::glob(path.c_str(), 0, nullptr, &found);
        std::vector<std::filesystem::path> files;
        if (rc == 0)
            for (std::size_t i = 0; i < found.gl_pathc; ++i) files.emplace_back(found.gl_pathv[i]);
        ::globfree(&found);
        for (const auto& file : files)
            if (auto read = read_file(file, depth + 1); !read) return read;
        return {};
    }
};

}  // namespace

// "?" matches any one character and there is no escaping. On mismatch, the last star swallows one
// more character. For "a*c" against "abbc", "c" fails at t=1 and t=2, then matches at t=3, so the
// result is true.
bool ssh_pattern_matches(std::string_view pattern, std::string_view text, bool ignore_case) {
    // Iterative wildcard match with one backtrack point, linear in practice.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || folded(pattern[p], ignore_case) == folded(text[t], ignore_case))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A matching negated pattern returns false at once, wherever it stands: {"*", "!secret"} rejects
// "secret" and accepts "x". A list of only negations never matches.
bool ssh_pattern_list_matches(const std::vector<std::string>& patterns, std::string_view text, bool ignore_case) {
    bool matched = false;
    for (const std::string& pattern : patterns) {
        if (pattern.starts_with('!')) {
            if (ssh_pattern_matches(std::string_view(pattern).substr(1), text, ignore_case)) return false;
        } else if (ssh_pattern_matches(pattern, text, ignore_case)) {
            matched = true;
        }
    }
    return matched;
}

std::optional<std::filesystem::path> ssh_home_directory() {
    // An empty HOME counts as unset; otherwise HOME wins over the password database.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    passwd entry{};
    passwd* found = nullptr;
    // If the entry does not fit in 16 KiB, getpwuid_r fails and no home is returned.
    std::string buffer(16384, '\0');
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir != '\0')
        return found->pw_dir;
    return std::nullopt;
}

std::expected<SshTarget, ErrorChain> apply_ssh_config(SshTarget target) {
    auto home = ssh_home_directory();
    // Without a home directory the target is returned unchanged, not as an error.
    if (!home) return target;
    auto settings = read_ssh_config(*home / ".ssh" / "config", target.host, target.user);
    if (!settings) return std::unexpected(settings.error());
    // HostName always replaces the host, whereas Port and User fill only what the address left
    // open. The identity list is replaced outright.
    if (settings->host_name) target.host = *settings->host_name;
    if (settings->port && !target.port_given) target.port = *settings->port;
    if (settings->user && target.user.empty()) target.user = *settings->user;
    target.identity_files = std::move(settings->identity_files);
    return target;
}

void prefer_configured_identities(std::vector<AgentIdentity>& identities,
                                  const std::vector<std::filesystem::path>& identity_files) {
    std::vector<AgentIdentity> preferred;
    for (const auto& file : identity_files) {
        std::filesystem::path public_file = file;
        // A path already ending in ".pub" is read as is; otherwise ".pub" is appended. Only the
        // first two fields are read, and only the decoded blob is compared.
        if (public_file.extension() != ".pub") public_file += ".pub";
        std::ifstream in(public_file);
        std::string type, encoded;
        if (!(in >> type >> encoded)) continue;
        auto blob = decode_base64(encoded);
        if (!blob) continue;
        auto found = std::ranges::find_if(identities, [&](const AgentIdentity& identity) { return identity.blob == *blob; });
        if (found == identities.end()) continue;
        // Moving the identity out and erasing it means a key configured twice is moved only once.
        // Files that are unreadable or that the agent does not hold are skipped.
        preferred.push_back(std::move(*found));
        identities.erase(found);
    }
    // Erase keeps the remaining agent order, and the preferred keys go in front in configured
    // order.
    identities.insert(identities.begin(), std::make_move_iterator(preferred.begin()),
                      std::make_move_iterator(preferred.end()));
}

std::expected<SshHostSettings, ErrorChain> read_ssh_config(const std::filesystem::path& file, std::string_view host,
                                                           std::string_view user) {
    // USER, or empty when unset, is the local user; an address with no user falls back to it for
    // %r and Match user.
    const std::string local = environment_text("USER").value_or("");
    // Home is the file's grandparent, so "/home/a/.ssh/config" gives "/home/a".
    Reader reader{host, user.empty() ? local : std::string(user), local, file.parent_path().parent_path(), {}};
    if (auto read = reader.read_file(file, 0); !read) return std::unexpected(read.error());
    return std::move(reader.settings);
}

}  // namespace tarvel
