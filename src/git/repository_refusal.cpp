#include "git/repository_refusal.hpp"

#include "git/printable_text.hpp"
#include "git/text.hpp"

#include <git2/errors.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tarvel {

namespace {

enum class HeadState { Valid, Missing, Invalid };

// git's test of a git directory's HEAD: a symbolic link into refs/, "ref: refs/...", or an id.
HeadState head_state(const std::filesystem::path& git_dir) {
    const std::filesystem::path head = git_dir / "HEAD";
    struct stat info {};
    if (::lstat(head.c_str(), &info) != 0) return HeadState::Missing;
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(head, error);
        return !error && target.native().starts_with("refs/") ? HeadState::Valid : HeadState::Invalid;
    }
    if (!S_ISREG(info.st_mode)) return HeadState::Invalid;
    std::ifstream in(head, std::ios::binary);
    std::array<char, 256> buffer{};
    in.read(buffer.data(), buffer.size());
    std::string_view text(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (text.starts_with("ref:")) {
        text.remove_prefix(4);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        return text.starts_with("refs/") ? HeadState::Valid : HeadState::Invalid;
    }
    constexpr std::size_t hex_digits = 40;
    const bool id = text.size() >= hex_digits &&
                    std::all_of(text.begin(), text.begin() + hex_digits,
                                [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    return id ? HeadState::Valid : HeadState::Invalid;
}

std::string shown_path(const std::filesystem::path& path) {
    std::string text = utf8_lossy(path.native());
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return printable_text(text);
}

std::optional<ErrorChain> head_refusal(const std::filesystem::path& git_dir) {
    const HeadState state = head_state(git_dir);
    if (state == HeadState::Valid) return std::nullopt;
    const std::string head = shown_path(git_dir / "HEAD");
    ErrorChain cause = ErrorChain::message(state == HeadState::Missing
                                               ? fmt::format("{} is missing", head)
                                               : fmt::format("{} holds neither a reference nor a commit id", head));
    return std::move(cause).with_context("not a git repository (or any of the parent directories): .git");
}

// git's owner rule: the current user's, or the one sudo ran as root for.
bool owned_by_current_user(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;  // nothing there to distrust
    const uid_t user = ::geteuid();
    if (info.st_uid == user) return true;
    if (user != 0) return false;
    const char* sudo = std::getenv("SUDO_UID");
    if (!sudo) return false;
    const std::string_view text(sudo);
    unsigned long id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc{} && end == text.data() + text.size() && id == info.st_uid;
}

std::optional<ErrorChain> ownership_refusal(const std::filesystem::path& git_dir, const std::filesystem::path& work_tree) {
    const bool owned = owned_by_current_user(git_dir) && (work_tree.empty() || owned_by_current_user(work_tree)) &&
                       (work_tree.empty() || owned_by_current_user(work_tree / ".git"));
    if (owned) return std::nullopt;
    const std::string at = shown_path(work_tree.empty() ? git_dir : work_tree);
    return ErrorChain::message(
               fmt::format("To add an exception for this directory, call: git config --global --add safe.directory {}", at))
        .with_context(fmt::format("detected dubious ownership in repository at '{}'", at));
}

// libgit2: "failed to parse config file: ... (in /path/config:6)"; git: "bad config line 6 in file /path/config".
std::optional<ErrorChain> config_refusal(const ErrorChain& library) {
    const auto* error = std::get_if<LibraryError>(&library.cause());
    if (!error || error->error_class != GIT_ERROR_CONFIG) return std::nullopt;
    const std::string_view message = error->message;
    const std::size_t open = message.rfind("(in ");
    if (open == std::string_view::npos || !message.ends_with(')')) return std::nullopt;
    const std::string_view place = message.substr(open + 4, message.size() - open - 5);
    const std::size_t colon = place.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view line = place.substr(colon + 1);
    if (line.empty() || !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return ErrorChain(library).with_context(
        fmt::format("bad config line {} in file {}", line, printable_text(place.substr(0, colon))));
}

// libgit2: "unsupported extension name extensions.refstorage". git names the ones it does not know
// itself; those it knows (and this program does not) are named as such.
std::optional<ErrorChain> extension_refusal(const ErrorChain& library) {
    const auto* error = std::get_if<LibraryError>(&library.cause());
    if (!error) return std::nullopt;
    constexpr std::string_view prefix = "unsupported extension name extensions.";
    const std::string_view message = error->message;
    if (!message.starts_with(prefix)) return std::nullopt;
    const std::string name = printable_text(message.substr(prefix.size()));
    constexpr std::array<std::string_view, 5> known_to_git = {"noop", "preciousobjects", "partialclone",
                                                              "worktreeconfig", "objectformat"};
    if (std::find(known_to_git.begin(), known_to_git.end(), name) != known_to_git.end())
        return ErrorChain(library).with_context(
            fmt::format("the repository uses extensions.{}, which Tarvel cannot read", name));
    return ErrorChain(library).with_context(fmt::format("unknown repository extension found: {}", name));
}

}  // namespace

std::optional<ErrorChain> refused_before_discovery(const std::filesystem::path& start) {
    std::error_code error;
    std::filesystem::path at = std::filesystem::absolute(start, error);
    if (error) return std::nullopt;
    for (;;) {
        const std::filesystem::path dot_git = at / ".git";
        if (std::filesystem::is_directory(dot_git, error)) return head_refusal(dot_git);
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

std::optional<ErrorChain> refused_after_discovery(const std::filesystem::path& git_dir,
                                                  const std::filesystem::path& work_tree, const ErrorChain& library) {
    if (auto refused = ownership_refusal(git_dir, work_tree)) return refused;
    if (auto refused = config_refusal(library)) return refused;
    if (auto refused = extension_refusal(library)) return refused;
    return head_refusal(git_dir);
}

std::optional<ErrorChain> refused_head(const std::filesystem::path& git_dir) { return head_refusal(git_dir); }

}  // namespace tarvel
