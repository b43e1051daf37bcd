#include "git/commit_message.hpp"

#include "git/git_handles.hpp"
#include "git/printable_text.hpp"
#include "git/repository_access.hpp"

#include <fmt/format.h>

#include <string>

namespace tarvel {

namespace {

// git's isspace: only these four; a form feed or vertical tab is text to git.
bool is_git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view without_trailing_space(std::string_view line) {
    while (!line.empty() && is_git_space(line.back())) line.remove_suffix(1);
    return line;
}

constexpr std::string_view sign_off_header = "Signed-off-by: ";

// A configured text; absent when the key is not set.
std::expected<std::optional<std::string>, ErrorChain> config_text(git_config* config, const char* key) {
    GitBuf value;
    const int rc = git_config_get_string_buf(&value.buf, config, key);
    if (rc == GIT_ENOTFOUND) return std::nullopt;
    if (rc < 0) return library_failure(rc, fmt::format("read {}", key));
    return std::string(value.buf.ptr, value.buf.size);
}

std::expected<MessageCleanup, ErrorChain> cleanup_mode(git_config* config) {
    auto text = config_text(config, "commit.cleanup");
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return MessageCleanup::Whitespace;
    const std::string& mode = **text;
    if (mode == "verbatim") return MessageCleanup::Verbatim;
    if (mode == "strip") return MessageCleanup::Strip;
    // With a message given whole, git has no editor text to cut at scissors nor comments to add.
    if (mode == "whitespace" || mode == "default" || mode == "scissors") return MessageCleanup::Whitespace;
    return refusal(fmt::format("Invalid cleanup mode {}", mode));
}

// git's choice for core.commentChar=auto: the first candidate that starts no line of the message.
std::expected<char, ErrorChain> unused_comment_char(std::string_view message) {
    std::string candidates = "#;@!$%^&|:";
    if (message.find(candidates[0]) == std::string_view::npos) return candidates[0];
    const auto mark_used = [&](char c) {
        if (auto at = candidates.find(c); at != std::string::npos) candidates[at] = ' ';
    };
    if (!message.empty()) mark_used(message.front());
    for (std::size_t i = 0; i + 1 < message.size(); ++i)
        if (message[i] == '\n' || message[i] == '\r') mark_used(message[i + 1]);
    for (char c : candidates)
        if (c != ' ') return c;
    return refusal("unable to select a comment character that is not used in the current commit message");
}

bool is_auto(std::string_view text) {
    constexpr std::string_view word = "auto";
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((text[i] | 0x20) != word[i]) return false;
    return true;
}

}  // namespace

std::expected<CommitMessageRules, ErrorChain> commit_message_rules(git_repository* repo, std::string_view message) {
    auto config = config_snapshot(repo);
    if (!config) return std::unexpected(std::move(config.error()));
    CommitMessageRules rules;
    auto mode = cleanup_mode(config->get());
    if (!mode) return std::unexpected(std::move(mode.error()));
    rules.cleanup = *mode;
    auto comment = config_text(config->get(), "core.commentchar");
    if (!comment) return std::unexpected(std::move(comment.error()));
    if (*comment) {
        const std::string& text = **comment;
        if (is_auto(text)) {
            auto chosen = unused_comment_char(message);
            if (!chosen) return std::unexpected(std::move(chosen.error()));
            rules.comment_char = *chosen;
        } else if (text.size() == 1) {
            rules.comment_char = text[0];
        } else {
            return refusal("core.commentChar should only be one character");
        }
    }
    return rules;
}

std::string strip_space(std::string_view text, std::optional<char> comment_char) {
    std::string out;
    bool blank_pending = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        if (comment_char && line.front() == *comment_char) continue;
        const std::string_view kept = without_trailing_space(line);
        if (kept.empty()) {
            blank_pending = true;
            continue;
        }
        // One blank line between paragraphs; none before the first.
        if (blank_pending && !out.empty()) out += '\n';
        blank_pending = false;
        out += kept;
        out += '\n';
    }
    return out;
}

std::string message_before_hooks(std::string_view message, const CommitMessageRules& rules) {
    if (rules.cleanup != MessageCleanup::Verbatim) return strip_space(message, std::nullopt);
    // `-m` completes the last line even when nothing else is cleaned.
    std::string text(message);
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

std::string message_after_hooks(std::string_view edited, const CommitMessageRules& rules) {
    switch (rules.cleanup) {
    case MessageCleanup::Verbatim: return std::string(edited);
    case MessageCleanup::Whitespace: return strip_space(edited, std::nullopt);
    case MessageCleanup::Strip: return strip_space(edited, rules.comment_char);
    }
    return std::string(edited);
}

bool is_empty_commit_message(std::string_view cleaned, MessageCleanup cleanup) {
    if (cleanup == MessageCleanup::Verbatim && !cleaned.empty()) return false;
    while (!cleaned.empty()) {
        const std::size_t end = cleaned.find('\n');
        const std::string_view line = cleaned.substr(0, end);
        cleaned.remove_prefix(end == std::string_view::npos ? cleaned.size() : end + 1);
        if (line.starts_with(sign_off_header)) continue;
        for (char c : line)
            if (!is_git_space(c)) return false;
    }
    return true;
}

std::expected<void, ErrorChain> check_message_not_empty(std::string_view cleaned, MessageCleanup cleanup) {
    if (is_empty_commit_message(cleaned, cleanup)) return refusal("Aborting commit due to empty commit message.");
    return {};
}

std::expected<void, ErrorChain> check_no_signing_required(git_repository* repo) {
    auto config = config_snapshot(repo);
    if (!config) return std::unexpected(std::move(config.error()));
    int sign = 0;
    const int rc = git_config_get_bool(&sign, config->get(), "commit.gpgsign");
    if (rc == GIT_ENOTFOUND || (rc == 0 && !sign)) return {};
    if (rc < 0) {
        auto text = config_text(config->get(), "commit.gpgsign");
        return refusal(fmt::format("bad boolean config value '{}' for 'commit.gpgsign'",
                                   printable_text(text && *text ? **text : std::string())));
    }
    return refusal("commit.gpgsign is set, and Tarvel does not sign commits: make this commit with git commit");
}

}  // namespace tarvel
