/*
 * Table-driven tests for turning a Git credential helper line into a command to run.
 * helper_command yields either a shell command plus, when no shell is required, a direct argument
 * list, or an error message. The other cases pin down is_absolute_helper_path, split_shell_words
 * and needs_shell. Each is called alone on plain strings, and no state is shared between tests.
 */
#include "transport/http/helper_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tarvel;

namespace {

using Words = std::vector<std::string>;

// A bare name gains a "git credential-" prefix, with surrounding spaces trimmed and quotes
// resolved in the direct words. A leading "!" hands the rest to the shell verbatim, spaces
// included, with no direct form. A double-slash or drive-letter executable is single-quoted in the
// shell form, so "\"//server/it's\"" becomes '//server/it'\''s'. A POSIX path like
// /usr/local/bin/helper stays unquoted.
TEST(HelperCommand, Forms) {
    struct Case {
        std::string line;
        std::string shell;
        // nullopt where only the shell can run the line.
        std::optional<Words> direct;
    };
    for (const auto& c : std::vector<Case>{
             {"store", "git credential-store", Words{"git", "credential-store"}},
             {"  store --file /tmp/creds  ", "git credential-store --file /tmp/creds",
              Words{"git", "credential-store", "--file", "/tmp/creds"}},
             {"cache --timeout=30", "git credential-cache --timeout=30",
              Words{"git", "credential-cache", "--timeout=30"}},
             {"store --file 'my creds'", "git credential-store --file 'my creds'",
              Words{"git", "credential-store", "--file", "my creds"}},
             {"/usr/local/bin/helper --x", "/usr/local/bin/helper --x", Words{"/usr/local/bin/helper", "--x"}},
             {"'/opt/my helper' a", "'/opt/my helper' a", Words{"/opt/my helper", "a"}},
             {"!f() { echo password=x; }; f", "f() { echo password=x; }; f", std::nullopt},
             {"! echo ok ", " echo ok ", std::nullopt},
             {"//server/share/helper --opt 'q w'", "'//server/share/helper' --opt 'q w'",
              Words{"//server/share/helper", "--opt", "q w"}},
             {"\"//server/it's\" --a", "'//server/it'\\''s' --a", Words{"//server/it's", "--a"}},
             {"'C:/Program Files/helper'", "'C:/Program Files/helper'", Words{"C:/Program Files/helper"}},
             {"C:\\helper.exe x", "'C:\\helper.exe' x", Words{"C:\\helper.exe", "x"}},
         }) {
        auto command = helper_command(c.line);
        // ASSERT ends the whole test, not just this case, so the dereferences below never touch an
        // error result.
        ASSERT_TRUE(command.has_value()) << c.line << ": " << command.error().message;
        EXPECT_EQ(command->shell_command, c.shell) << c.line;
        EXPECT_EQ(command->direct, c.direct) << c.line;
    }
}

// Blank lines, unbalanced quotes and a trailing backslash are refused. A quoted executable must be
// closed and then followed by whitespace or the end, which "'//server/helper'x" breaks.
TEST(HelperCommand, Refusals) {
    struct Case {
        std::string line;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"", "empty Git credential helper"},
             {"   ", "empty Git credential helper"},
             {"store 'unterminated", "invalid quoting in Git credential helper"},
             {"store trailing\\", "invalid quoting in Git credential helper"},
             {"\"//server/helper", "unterminated Git helper executable quote"},
             {"'//server/helper'x", "Git helper executable quote must end at an argument boundary"},
             {"//server/helper 'open", "invalid quoting in Git credential helper"},
         }) {
        auto command = helper_command(c.line);
        ASSERT_FALSE(command.has_value()) << c.line;
        EXPECT_EQ(command.error().message, c.message) << c.line;
    }
}

// Only double-slash, double-backslash and letter-colon-separator forms count. A POSIX path such as
// /usr/bin/x does not, and neither does a digit before the colon or a colon with nothing or no
// separator after it.
TEST(HelperCommand, AbsoluteHelperPaths) {
    struct Case {
        std::string word;
        bool absolute;
    };
    for (const auto& c : std::vector<Case>{{"//host/x", true},
                                           {"\\\\host\\x", true},
                                           {"C:/x", true},
                                           {"z:\\x", true},
                                           {"/usr/bin/x", false},
                                           {"C:", false},
                                           {"1:/x", false},
                                           {"C:x", false},
                                           {"store", false},
                                           {"", false}})
        EXPECT_EQ(is_absolute_helper_path(c.word), c.absolute) << c.word;
}

// Splitting follows POSIX shell quoting without expansion. Inside double quotes a backslash is
// kept before n, so \n stays two characters, but it escapes " and $. Backslash-newline disappears,
// and empty quotes make empty words. Any open quote or trailing backslash gives nullopt.
TEST(HelperCommand, ShellWords) {
    struct Case {
        std::string text;
        std::optional<Words> words;
    };
    for (const auto& c : std::vector<Case>{
             {"a b\tc", Words{"a", "b", "c"}},
             {"'a b' \"c d\" e\\ f", Words{"a b", "c d", "e f"}},
             {"\"x\\\"y\\$z\\n\"", Words{"x\"y$z\\n"}},
             {"'it'\\''s'", Words{"it's"}},
             {"'' \"\"", Words{"", ""}},
             {"a\\\nb", Words{"ab"}},
             {"", Words{}},
             {"'open", std::nullopt},
             {"\"open", std::nullopt},
             {"end\\", std::nullopt},
         })
        EXPECT_EQ(split_shell_words(c.text), c.words) << c.text;
}

// A command needs the shell when a character would be expanded, piped or redirected. $ counts
// inside double quotes but not inside single quotes or after a backslash. A ; inside double quotes
// does not count, and neither does an argument such as x=1.
TEST(HelperCommand, NeedsShell) {
    struct Case {
        std::string command;
        bool needs;
    };
    for (const auto& c : std::vector<Case>{
             {"git credential-store --file /tmp/x", false},
             {"git credential-store --file $HOME/x", true},
             {"git credential-x '$HOME'", false},
             {"git credential-x \"$HOME\"", true},
             {"git credential-x `id`", true},
             {"git credential-x \\$HOME", false},
             {"git credential-x a|b", true},
             {"git credential-x 'a|b'", false},
             {"git credential-x \"a;b\"", false},
             {"git credential-x ~/x", true},
             {"git credential-x *.txt", true},
             {"git credential-x a>b", true},
             {"git credential-x x=1", false},
         })
        EXPECT_EQ(needs_shell(c.command), c.needs) << c.command;
}

}  // namespace
