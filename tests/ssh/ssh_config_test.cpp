// What ~/.ssh/config says of a host, compared with OpenSSH's own reading of the same file
// (ssh -G, which evaluates the configuration without connecting).
#include "transport/ssh/ssh_config.hpp"

#include "support/scoped_env.hpp"
#include "support/temp_repo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using tarvel::testing::run_in;
using tarvel::testing::ScopedEnv;
using tarvel::testing::TempDir;

struct OpenSshView {
    std::string host_name, port, user;
    std::vector<std::string> identity_files;
    bool proxied = false;
};

OpenSshView ssh_view(const std::filesystem::path& config, const std::string& destination) {
    const auto result =
        run_in(config.parent_path(), fmt::format("ssh -G -F '{}' '{}' 2>&1", config.string(), destination));
    OpenSshView view;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "hostname") view.host_name = value;
        else if (key == "port") view.port = value;
        else if (key == "user") view.user = value;
        else if (key == "identityfile" && !value.starts_with("~/.ssh/id_")) view.identity_files.push_back(value);
        else if (key == "proxycommand" || key == "proxyjump") view.proxied = true;
    }
    return view;
}

TEST(SshConfig, ReadAsOpenSshReadsIt) {
    TempDir home;
    std::filesystem::create_directories(home.path() / ".ssh" / "conf.d");
    const std::string dir = home.path().string();
    std::ofstream(home.path() / ".ssh" / "conf.d" / "a.conf") << "Host included\n  HostName inc.example\n  Port 2201\n";
    std::ofstream(home.path() / ".ssh" / "conf.d" / "b.conf") << "Host included\n  Port 2202\n  User from-b\n";
    struct Case {
        const char* name;
        std::string config;
        std::string host;
        std::string user;  // as the address names it
    };
    const Case cases[] = {
        {"alias", "Host work-github\n  HostName 127.0.0.1\n  Port 2222\n  User git\n  IdentityFile " + dir + "/id_work\n",
         "work-github", ""},
        {"first value wins", "Host *\n  User first\nHost work-*\n  User second\n  HostName h2.example\n  Port 2\n",
         "work-x", ""},
        {"the address's user wins", "Host h\n  User bob\n", "h", "alice"},
        {"negated pattern", "Host *.example.com !bad.example.com\n  HostName matched.example\n", "bad.example.com", ""},
        {"pattern matches", "Host *.example.com !bad.example.com\n  HostName matched.example\n", "good.example.com", ""},
        {"question mark", "Host gh?\n  Port 22022\n", "gh1", ""},
        {"question mark is one character", "Host gh?\n  Port 22022\n", "gh12", ""},
        {"host name token", "Host short\n  HostName %h.example.org\n", "short", ""},
        {"case and equals", "HOST eq\n  hostname=eq.example\n  PORT = 2022\n  user \"quoted\"\n", "eq", ""},
        {"several identity files", "Host k\n  IdentityFile " + dir + "/one\n  IdentityFile " + dir + "/two\n", "k", ""},
        {"include with a glob", "Include " + dir + "/.ssh/conf.d/*.conf\n", "included", ""},
        {"include only in its block", "Host other\n  Include " + dir + "/.ssh/conf.d/*.conf\n", "included", ""},
        {"match host after host name", "Host alias\n  HostName real.example\nMatch host real.example\n  Port 2200\n",
         "alias", ""},
        {"match originalhost and user",
         "Match originalhost alias user alice\n  Port 2300\nMatch !user alice\n  Port 2400\n", "alias", "alice"},
        {"match all", "Match all\n  User everyone\n", "any", ""},
        {"match final and canonical", "Host a\n  User first\nMatch final\n  Port 2600\n  User second\nMatch canonical\n  Port 2700\n",
         "a", ""},
        {"proxy none", "Host p\n  ProxyCommand none\n  ProxyJump none\n  HostName p.example\n", "p", ""},
        {"proxy elsewhere", "Host other\n  ProxyJump jump.example\nHost p\n  HostName p.example\n", "p", ""},
        {"comments and blanks", "# a comment\n\n   \nHost c # not a pattern\n  Port 2500\n", "c", ""},
    };
    ScopedEnv user("USER", "root");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = home.path() / ".ssh" / "config";
        std::ofstream(file) << c.config;
        const OpenSshView ssh = ssh_view(file, c.user.empty() ? c.host : c.user + "@" + c.host);
        auto ours = tarvel::read_ssh_config(file, c.host, c.user);
        ASSERT_TRUE(ours) << ours.error().chain_text();
        EXPECT_EQ(ours->host_name.value_or(c.host), ssh.host_name);
        EXPECT_EQ(ours->port ? std::to_string(*ours->port) : "22", ssh.port);
        EXPECT_EQ(c.user.empty() ? ours->user.value_or("root") : c.user, ssh.user);
        std::vector<std::string> files;
        for (const auto& f : ours->identity_files) files.push_back(f.string());
        EXPECT_EQ(files, ssh.identity_files);
        EXPECT_FALSE(ssh.proxied);
    }
}

TEST(SshConfig, RefusesWhatTheClientCannotFollow) {
    TempDir home;
    std::filesystem::create_directories(home.path() / ".ssh");
    struct Case {
        std::string config;
        std::string host;
        std::string message;  // the start of the refusal
    };
    const Case cases[] = {
        {"Host h\n  ProxyCommand nc %h %p\n", "h", "~/.ssh/config: ProxyCommand applies to this host"},
        {"Host *\n  ProxyJump bastion.example\n", "h", "~/.ssh/config: ProxyJump applies to this host"},
        {"Match exec \"true\"\n  Port 2\n", "h", "~/.ssh/config: \"Match exec\" applies to this host"},
        {"Match host h exec \"true\"\n  Port 2\n", "h", "~/.ssh/config: \"Match exec\" applies to this host"},
        {"Match address 10.0.0.0/8\n  Port 2\n", "h", "~/.ssh/config: \"Match address\" is not supported"},
        {"Host h\n  Port none\n", "h", "~/.ssh/config: bad port \"none\""},
        {"Match\n  Port 2\n", "h", "~/.ssh/config: Match needs a criterion"},
    };
    for (const auto& c : cases) {
        const auto file = home.path() / ".ssh" / "config";
        std::ofstream(file) << c.config;
        auto ours = tarvel::read_ssh_config(file, c.host, "");
        ASSERT_FALSE(ours) << c.config;
        EXPECT_TRUE(ours.error().chain_text().starts_with(c.message)) << ours.error().chain_text();
    }
    // Where the refused line does not apply, nothing is refused; OpenSSH runs no exec either.
    for (const std::string config : {"Host other\n  ProxyCommand nc %h %p\n", "Match host other exec \"false\"\n  Port 2\n"}) {
        const auto file = home.path() / ".ssh" / "config";
        std::ofstream(file) << config;
        auto ours = tarvel::read_ssh_config(file, "h", "");
        EXPECT_TRUE(ours) << config << ": " << ours.error().chain_text();
    }
    // A missing file reads as empty.
    auto missing = tarvel::read_ssh_config(home.path() / "none" / "config", "h", "");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->host_name);
}

TEST(SshConfig, PatternsAsOpenSshMatchesThem) {
    struct Case {
        std::vector<std::string> patterns;
        const char* text;
        bool matched;
    };
    const Case cases[] = {
        {{"*"}, "anything", true},          {{"a*b"}, "aXXb", true},      {{"a*b"}, "aXXc", false},
        {{"*.Example.COM"}, "x.example.com", true}, {{"h?st"}, "host", true}, {{"h?st"}, "hst", false},
        {{"*", "!h"}, "h", false},          {{"!h"}, "other", false},     {{"a", "b"}, "b", true},
        {{"**a"}, "ba", true},              {{""}, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarvel::ssh_pattern_list_matches(c.patterns, c.text, true), c.matched) << c.text;
}

}  // namespace
