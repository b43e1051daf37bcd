#include "transport/ssh/ssh_address.hpp"
#include "git/shell_quote.hpp"
#include "transport/ssh/ssh_url.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace {

using tarvel::SshTarget;
using tarvel::testing::ScopedEnv;

}  // namespace

namespace tarvel {
void PrintTo(const SshTarget& t, std::ostream* os) {
    *os << t.user << " @ " << t.host << " : " << t.port << " " << t.path;
}
}  // namespace tarvel

namespace {

TEST(SshAddress, ParsesBothForms) {
    struct Case {
        std::string_view address;
        SshTarget target;
    };
    const Case cases[] = {
        {"git@server:team/repo.git", {"server", "git", "team/repo.git", 22}},
        {"ssh://git@server:2222/~me/repo.git", {"server", "git", "~me/repo.git", 2222}},
        {"ssh://git@[::1]/srv/repo", {"::1", "git", "/srv/repo", 22}},
        {"git@[::1]:srv/repo", {"::1", "git", "srv/repo", 22}},
        // git reads the user inside the brackets too.
        {"[git@::1]:srv/repo", {"::1", "git", "srv/repo", 22}},
        {"[git@host]:srv/repo", {"host", "git", "srv/repo", 22}},
        {"a@b@server:repo", {"server", "a@b", "repo", 22}},
        {"server:/srv/it's.git", {"server", "", "/srv/it's.git", 22}},
        {"SSH+GIT://u@h/r.git", {"h", "u", "/r.git", 22}},
        {"git+ssh://h:22/a/./b/../r.git", {"h", "", "/a/r.git", 22}},
        {"ssh://h/%7Eme/repo", {"h", "", "/~me/repo", 22}},
        {"ssh://us%65r@h/a%20b", {"h", "user", "/a b", 22}},
        {"ssh://[0:0::1]:2022/r", {"::1", "", "/r", 2022}},
        {"[h:2222]:repo", {"h:2222", "", "repo", 22}},
        {"ssh://H.Example/r", {"H.Example", "", "/r", 22}},
    };
    for (const auto& c : cases) {
        auto target = tarvel::parse_ssh_address(c.address);
        ASSERT_TRUE(target) << c.address << ": " << target.error().chain_text();
        EXPECT_EQ(*target, c.target) << c.address;
    }
}

TEST(SshAddress, RefusesWithTheUsersMessage) {
    struct Case {
        std::string_view address;
        std::string_view message;
    };
    const Case cases[] = {
        {"server[x:repo", "SSH remote must have host:path or ssh:// form"},
        {"server/path", "SSH remote must have host:path or ssh:// form"},
        {"ssh://h/r?x=1", "unsupported SSH URL components"},
        {"ssh://h/r#top", "unsupported SSH URL components"},
        {"ssh://u:secret@h/r", "unsupported SSH URL components"},
        {"https://h/r.git", "unsupported SSH URL components"},
        {"ssh:/x://y", "SSH URL has no host"},
        {"ssh:///r", "SSH URL has no host"},
        {"ssh://h/a%zzb", "invalid percent escape in SSH URL"},
        {"ssh://h/a%4", "invalid percent escape in SSH URL"},
        {"ssh://%ff@h/r", "SSH URL is not UTF-8"},
        {"ssh://h:99999/r", "invalid SSH URL"},
        {"ssh://h:2x/r", "invalid SSH URL"},
        {"ssh://[::g]/r", "invalid SSH URL"},
        {"ssh://h<b/r", "invalid SSH URL"},
        {"1ssh://h/r", "invalid SSH URL"},
    };
    for (const auto& c : cases) {
        auto target = tarvel::parse_ssh_address(c.address);
        ASSERT_FALSE(target) << c.address;
        EXPECT_EQ(target.error().outermost_text(), c.message) << c.address;
    }
}

TEST(SshAddress, ValidatesTheCompletedTarget) {
    ScopedEnv user("USER", "alice");
    struct Case {
        std::string_view address;
        std::string_view message;
    };
    const Case cases[] = {
        {"git@server:", "invalid SSH host, username, or repository path"},
        {"git@server:-oProxyCommand=x", "invalid SSH host, username, or repository path"},
        {"ssh://git@server", "invalid SSH host, username, or repository path"},
        {"git@:repo", "invalid SSH host, username, or repository path"},
        {"git@server:re\x01po", "invalid SSH host, username, or repository path"},
        {"git@server:re\xc2\x85po", "invalid SSH host, username, or repository path"},
        {"ssh://h/a%0Ab", "invalid SSH host, username, or repository path"},
    };
    for (const auto& c : cases) {
        auto parsed = tarvel::parse_ssh_address(c.address);
        ASSERT_TRUE(parsed) << c.address;
        auto target = tarvel::complete_ssh_target(*parsed, std::nullopt);
        ASSERT_FALSE(target) << c.address;
        EXPECT_EQ(target.error().outermost_text(), c.message) << c.address;
    }
}

TEST(SshAddress, ChoosesTheUser) {
    auto parsed = tarvel::parse_ssh_address("server:repo.git");
    ASSERT_TRUE(parsed);
    {
        ScopedEnv user("USER", "alice"), username("USERNAME", "bob");
        EXPECT_EQ(tarvel::complete_ssh_target(*parsed, std::string("carol"))->user, "carol");
        EXPECT_EQ(tarvel::complete_ssh_target(*parsed, std::string(""))->user, "alice");
        EXPECT_EQ(tarvel::complete_ssh_target(*parsed, std::nullopt)->user, "alice");
        auto given = tarvel::parse_ssh_address("dave@server:repo.git");
        EXPECT_EQ(tarvel::complete_ssh_target(*given, std::string("carol"))->user, "dave");
    }
    {
        ScopedEnv user("USER", nullptr), username("USERNAME", "bob");
        EXPECT_EQ(tarvel::complete_ssh_target(*parsed, std::nullopt)->user, "bob");
    }
    {
        ScopedEnv user("USER", "\xff"), username("USERNAME", "bob");
        EXPECT_EQ(tarvel::complete_ssh_target(*parsed, std::nullopt)->user, "bob")
            << "USER that is not UTF-8 counts as unset";
    }
    {
        ScopedEnv user("USER", ""), username("USERNAME", "bob");
        auto target = tarvel::complete_ssh_target(*parsed, std::string(""));
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().outermost_text(), "invalid SSH host, username, or repository path");
    }
    {
        ScopedEnv user("USER", nullptr), username("USERNAME", nullptr);
        auto target = tarvel::complete_ssh_target(*parsed, std::nullopt);
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().outermost_text(), "SSH remote needs a username");
    }
}

TEST(SshAddress, QuotesThePathOfTheRemoteCommand) {
    struct Case {
        std::string_view service, path, command;
    };
    for (auto [service, path, command] : {
             Case{"git-upload-pack", "team/repo.git", "git-upload-pack 'team/repo.git'"},
             Case{"git-receive-pack", "/srv/it's.git", "git-receive-pack '/srv/it'\\''s.git'"},
             Case{"git-upload-pack", "''", "git-upload-pack ''\\'''\\'''"},
             Case{"git-upload-pack", "$(rm -rf ~) `x` \"y\" \\z", "git-upload-pack '$(rm -rf ~) `x` \"y\" \\z'"},
         })
        EXPECT_EQ(tarvel::ssh_remote_command(service, path), command) << path;
}

TEST(SshAddress, QuotedPathSurvivesTheShell) {
    // What sh makes of the command must be the path itself, whatever it holds.
    for (std::string_view path : {"/srv/it's.git", "a b", "'$(echo no)'", "x\\'y", "~me/r"}) {
        std::string script = "printf '%s' " + tarvel::single_quoted(path);
        FILE* pipe = popen(("sh -c " + tarvel::single_quoted(script)).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[256];
        while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
        pclose(pipe);
        EXPECT_EQ(out, path);
    }
}

TEST(SshUrl, PercentDecoding) {
    struct Case {
        std::string_view in;
        std::optional<std::string_view> out;
    };
    for (auto [in, out] :
         {Case{"", ""}, Case{"a%2Fb", "a/b"}, Case{"%e2%82%ac", "\xe2\x82\xac"}, Case{"100%", std::nullopt},
          Case{"%g0", std::nullopt}, Case{"%c3", std::nullopt}, Case{"plain~", "plain~"}}) {
        auto decoded = tarvel::percent_decode_ssh(in);
        EXPECT_EQ(decoded.has_value(), out.has_value()) << in;
        if (decoded && out) {
            EXPECT_EQ(*decoded, *out) << in;
        }
    }
}

}  // namespace
