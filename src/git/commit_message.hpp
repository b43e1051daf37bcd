#pragma once
// A commit message cleaned as `git commit -m` cleans it (commit.cleanup, core.commentChar), and
// the settings under which a commit is refused before anything runs.

#include "git/error_chain.hpp"

#include <git2.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

// commit.cleanup as it applies to a message given on the command line: "default" and "scissors"
// act as "whitespace" there.
enum class MessageCleanup : std::uint8_t { Verbatim, Whitespace, Strip };

struct CommitMessageRules {
    MessageCleanup cleanup = MessageCleanup::Whitespace;
    char comment_char = '#';
};

// Reads commit.cleanup and core.commentChar, refusing with git's words where git refuses them.
// With core.commentChar=auto the character is chosen as git chooses it: one that starts no line of
// `message`.
std::expected<CommitMessageRules, ErrorChain> commit_message_rules(git_repository* repo, std::string_view message);

// git's stripspace: trailing white space of every line, leading and trailing blank lines and runs
// of blank lines go, and every line ends with a line feed; with `comment_char`, lines starting with
// it go too.
std::string strip_space(std::string_view text, std::optional<char> comment_char);

// What the message hooks are handed: whitespace-cleaned unless verbatim (comments stay, so a hook
// sees what the user wrote), its last line ended in every mode.
std::string message_before_hooks(std::string_view message, const CommitMessageRules& rules);
// What is committed of what the hooks left in the message file.
std::string message_after_hooks(std::string_view edited, const CommitMessageRules& rules);

// git's test for "Aborting commit due to empty commit message.": nothing but white space and
// sign-off lines, or nothing at all for verbatim.
bool is_empty_commit_message(std::string_view cleaned, MessageCleanup cleanup);
std::expected<void, ErrorChain> check_message_not_empty(std::string_view cleaned, MessageCleanup cleanup);

// git signs such commits or fails; a commit made here would silently be unsigned, so it is refused.
std::expected<void, ErrorChain> check_no_signing_required(git_repository* repo);

}  // namespace tarvel
