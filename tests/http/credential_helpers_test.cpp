#include "transport/http/credential_helpers.hpp"

#include "git/shell_quote.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_repo.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tarvel;
using tarvel::testing::ScopedEnv;
using tarvel::testing::TempDir;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

CredentialScope scope_with(std::vector<std::string> helpers, std::optional<std::string> username = std::nullopt) {
    return {"https://git.example:8443/team/r.git",
            std::move(helpers),
            "https",
            "git.example:8443",
            std::move(username),
            std::nullopt};
}

std::string text(const SecretText& secret) { return std::string(secret.view()); }

TEST(CredentialHelpers, InputLines) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> user;
        std::string input;
    };
    for (const auto& c : std::vector<Case>{
             {std::nullopt, std::nullopt, "protocol=https\nhost=git.example:8443\n\n"},
             {"team/r.git", std::nullopt, "protocol=https\nhost=git.example:8443\npath=team/r.git\n\n"},
             {"team/r.git", "u1", "protocol=https\nhost=git.example:8443\npath=team/r.git\nusername=u1\n\n"},
         }) {
        auto scope = scope_with({});
        scope.path = c.path;
        std::optional<SecretText> user;
        if (c.user) user = SecretText(*c.user);
        EXPECT_EQ(helper_input(scope, user), c.input);
    }
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        auto input = helper_input(scope_with({}), SecretText(bad));
        ASSERT_FALSE(input.has_value());
        EXPECT_EQ(input.error().message, "invalid credential username");
    }
}

TEST(CredentialHelpers, AnswerLines) {
    struct Case {
        std::string output;
        std::optional<std::string> known_user;
        std::string user, password;
    };
    for (const auto& c : std::vector<Case>{
             {"username=alice\npassword=pw\n", std::nullopt, "alice", "pw"},
             {"username=first\nusername=second\npassword=pw\npassword=later\n", std::nullopt, "first", "pw"},
             {"username=alice\r\npassword=p=w\r\n", std::nullopt, "alice", "p=w"},
             {"quit=1\nusername=bob\nx\npassword=pw", std::nullopt, "bob", "pw"},
             {"username=other\npassword=pw\n", "from-url", "from-url", "pw"},
             {"password=\n", "u", "u", ""},
         }) {
        std::optional<SecretText> user;
        if (c.known_user) user = SecretText(*c.known_user);
        std::optional<SecretText> password;
        ASSERT_TRUE(read_helper_answer(c.output, user, password).has_value()) << c.output;
        ASSERT_TRUE(user && password) << c.output;
        EXPECT_EQ(text(*user), c.user) << c.output;
        EXPECT_EQ(text(*password), c.password) << c.output;
    }
    std::optional<SecretText> user, password;
    auto invalid = read_helper_answer("password=\xff\n", user, password);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message, "Git credential helper returned invalid text");
}

TEST(CredentialHelpers, HelpersAreAskedInOrderUntilBothAreKnown) {
    TempDir dir;
    auto record = dir.path() / "input.txt";
    auto good = script(dir, "good",
                       "[ \"$1\" = get ] || exit 2\ncat > " + single_quoted(record.string()) +
                           "\necho username=alice\necho password=s3cret\n");
    auto failing = script(dir, "failing", "exit 1\n");
    auto password_only =
        script(dir, "password-only", "cat > " + single_quoted(record.string()) + "\necho password=only\n");
    auto never = script(dir, "never", "echo username=never; echo password=never\n");
    struct Case {
        std::vector<std::string> helpers;
        std::optional<std::string> url_user;
        std::string user, password, input;
    };
    for (const auto& c : std::vector<Case>{
             {{good.string()}, std::nullopt, "alice", "s3cret", "protocol=https\nhost=git.example:8443\n\n"},
             {{failing.string(), good.string()},
              std::nullopt,
              "alice",
              "s3cret",
              "protocol=https\nhost=git.example:8443\n\n"},
             {{password_only.string(), never.string()},
              "u1",
              "u1",
              "only",
              "protocol=https\nhost=git.example:8443\nusername=u1\n\n"},
             {{"!" + good.string()}, std::nullopt, "alice", "s3cret", "protocol=https\nhost=git.example:8443\n\n"},
         }) {
        std::filesystem::remove(record);
        auto answer = ask_credential_helpers(scope_with(c.helpers, c.url_user), Clock::now() + 10s);
        ASSERT_TRUE(answer.has_value()) << c.helpers.front() << ": " << answer.error().message;
        EXPECT_EQ(text(answer->username), c.user);
        EXPECT_EQ(text(answer->password), c.password);
        EXPECT_EQ(read_file(record), c.input);
    }
}

TEST(CredentialHelpers, GitsOwnStoreHelperAnswers) {
    TempDir dir;
    auto store = dir.path() / "store";
    std::ofstream(store) << "https://alice:from-store@git.example:8443\n";
    auto answer =
        ask_credential_helpers(scope_with({"store --file " + single_quoted(store.string())}), Clock::now() + 10s);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(text(answer->username), "alice");
    EXPECT_EQ(text(answer->password), "from-store");
}

TEST(CredentialHelpers, Failures) {
    TempDir dir;
    auto slow = script(dir, "slow", "exec sleep 30\n");
    auto bad_text = script(dir, "bad-text", "printf 'password=\\377\\n'\n");
    auto user_only = script(dir, "user-only", "echo username=alice\n");
    struct Case {
        std::vector<std::string> helpers;
        std::chrono::milliseconds budget;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {{}, 5s, "authentication failed: configure a Git credential helper"},
             {{user_only.string()}, 5s, "authentication failed: configure a Git credential helper"},
             {{"!exit 1"}, 5s, "authentication failed: configure a Git credential helper"},
             {{"tarvel-none-such"}, 5s, "authentication failed: configure a Git credential helper"},
             {{slow.string()}, 300ms, "Git credential helper failed or timed out"},
             {{slow.string(), user_only.string()}, 300ms, "Git credential helper failed or timed out"},
             {{user_only.string()}, 0ms, "Git credential helper timed out"},
             {{bad_text.string()}, 5s, "Git credential helper returned invalid text"},
             {{"store 'open"}, 5s, "invalid quoting in Git credential helper"},
         }) {
        auto start = Clock::now();
        auto answer = ask_credential_helpers(scope_with(c.helpers), start + c.budget);
        ASSERT_FALSE(answer.has_value()) << (c.helpers.empty() ? "no helpers" : c.helpers.front());
        EXPECT_EQ(answer.error().message, c.message);
        EXPECT_EQ(answer.error().error_class, GIT_ERROR_NET);
        EXPECT_LT(Clock::now() - start, 5s);
    }
}

// With no sh on PATH, a plain helper line runs git directly; a line that needs expansion is refused.
TEST(CredentialHelpers, WithoutAShellGitRunsDirectly) {
    TempDir dir;
    auto calls = dir.path() / "calls.txt";
    script(dir, "git",
           "printf '%s|' \"$@\" > " + single_quoted(calls.string()) + "\necho username=alice\necho password=direct\n");
    std::optional<ScopedEnv> path_without_sh;
    path_without_sh.emplace("PATH", dir.path().string());
    auto direct = ask_credential_helpers(scope_with({"store --file /tmp/plain-path"}), Clock::now() + 10s);
    auto expanding = ask_credential_helpers(scope_with({"store --file $HOME/creds"}), Clock::now() + 10s);
    auto shell_form = ask_credential_helpers(scope_with({"!echo password=x"}), Clock::now() + 10s);
    path_without_sh.reset();

    ASSERT_TRUE(direct.has_value()) << direct.error().message;
    EXPECT_EQ(text(direct->password), "direct");
    EXPECT_EQ(read_file(calls), "credential-store|--file|/tmp/plain-path|get|");
    ASSERT_FALSE(expanding.has_value());
    EXPECT_EQ(expanding.error().message, "configured Git credential helper requires an installed shell for expansion");
    ASSERT_FALSE(shell_form.has_value());
    EXPECT_EQ(shell_form.error().message, "Git credential helper failed or timed out");
}

}  // namespace
