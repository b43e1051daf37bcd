#include "transport/ssh/known_hosts.hpp"

#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>

namespace {

using tarvel::testing::run_in;
using tarvel::testing::TempDir;
using tarvel::testing::trimmed;

constexpr std::string_view unknown = "unknown SSH host key; verify and add it to ~/.ssh/known_hosts first";
constexpr std::string_view unreadable = "cannot read ~/.ssh/known_hosts; trust the server explicitly first";

// Keys made by ssh-keygen: "type base64" as a .pub file writes them.
class KnownHosts : public ::testing::Test {
protected:
    std::string make_key(const std::string& name, const std::string& type) {
        auto made = run_in(
            dir.path(), "ssh-keygen -q -t " + type + " -N '' -C x -f " + name + " && cut -d' ' -f1,2 " + name + ".pub");
        EXPECT_EQ(made.status, 0);
        return trimmed(made.output);
    }
    static tarvel::SshPublicKey key_of(const std::string& line) {
        auto key = tarvel::parse_ssh_public_key_base64(line.substr(line.find(' ') + 1));
        EXPECT_TRUE(key);
        return *key;
    }
    std::filesystem::path write(const std::string& text) {
        auto file = dir.path() / "known_hosts";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return file;
    }
    std::string hashed(const std::string& text) {
        write(text);
        EXPECT_EQ(run_in(dir.path(), "ssh-keygen -q -H -f known_hosts >/dev/null 2>&1").status, 0);
        return run_in(dir.path(), "cat known_hosts").output;
    }
    std::string verdict(const std::string& text, std::string_view host, std::uint16_t port,
                        const tarvel::SshPublicKey& key) {
        auto checked = tarvel::check_known_hosts_file(write(text), host, port, key);
        return checked ? "accepted" : checked.error().outermost_text();
    }

    TempDir dir;
    std::string server = make_key("server", "ed25519");
    std::string other = make_key("other", "ed25519");
    std::string ecdsa = make_key("ecdsa", "ecdsa");
};

TEST_F(KnownHosts, DecidesByTheFile) {
    auto key = key_of(server);
    struct Case {
        std::string text;
        std::string_view host;
        std::uint16_t port;
        std::string_view verdict;
    };
    const Case cases[] = {
        {"example " + server + "\n", "example", 22, "accepted"},
        {"example " + server + " comment here\r\n", "example", 22, "accepted"},
        {"a,example,b " + server + "\n", "example", 22, "accepted"},
        {"Example " + server + "\n", "example", 22, unknown},
        {"example " + server + "\n", "example", 2222, unknown},
        {"[example]:2222 " + server + "\n", "example", 2222, "accepted"},
        {"[example]:2222 " + server + "\n", "example", 22, unknown},
        {"other " + server + "\n", "example", 22, unknown},
        {"example " + ecdsa + "\n", "example", 22, unknown},
        {"example " + ecdsa + "\nexample " + server + "\n", "example", 22, "accepted"},
        {"# note\n\nexample " + other + "\n", "example", 22, "The server key changed at line 2"},
        {"#\nexample " + other + "\nexample " + server + "\n", "example", 22, "The server key changed at line 1"},
        {"example  " + server + "\n", "example", 22, "SSH public key: invalid Base64 character"},
        {"example\t" + server + "\n", "example", 22, unknown},
        {"@revoked example " + server + "\n", "example", 22, "SSH host key is explicitly revoked"},
        {"@revoked nowhere " + server + "\nexample " + server + "\n", "example", 22,
         "SSH host key is explicitly revoked"},
        {"example " + server + "\n@revoked\t*\t" + server + "\n", "example", 22, "SSH host key is explicitly revoked"},
        {"@revoked * " + other + "\nexample " + server + "\n", "example", 22, "accepted"},
        {"@revoked * ssh-ed25519\nexample " + server + "\n", "example", 22, "malformed revoked SSH host key"},
        {"@revoked * ssh-ed25519 !!!\nexample " + server + "\n", "example", 22,
         "SSH public key: invalid Base64 character"},
        {"example ssh-ed25519 AAAA\n", "example", 22, "SSH public key is too short"},
        {"example ssh-ed25519 AAAAAAAA\n", "example", 22, "SSH public key has no valid algorithm name"},
        {"", "example", 22, unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.text, c.host, c.port, key), c.verdict) << c.text;
}

TEST_F(KnownHosts, HashedNamesMatchLikePlainOnes) {
    auto key = key_of(server);
    auto plain = hashed("example " + server + "\n");
    ASSERT_TRUE(plain.starts_with("|1|")) << plain;
    EXPECT_EQ(verdict(plain, "example", 22, key), "accepted");
    EXPECT_EQ(verdict(plain, "exampl", 22, key), unknown);
    EXPECT_EQ(verdict(plain, "example", 2022, key), unknown);

    auto ported = hashed("[127.0.0.1]:2022 " + server + "\n");
    EXPECT_EQ(verdict(ported, "127.0.0.1", 2022, key), "accepted");
    EXPECT_EQ(verdict(ported, "127.0.0.1", 22, key), unknown);

    auto changed = hashed("example " + other + "\n");
    EXPECT_EQ(verdict(changed, "example", 22, key), "The server key changed at line 1");
}

TEST_F(KnownHosts, UnreadableFileTrustsNothing) {
    auto key = key_of(server);
    auto missing = tarvel::check_known_hosts_file(dir.path() / "absent", "example", 22, key);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost_text(), unreadable);
    auto directory = tarvel::check_known_hosts_file(dir.path(), "example", 22, key);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().outermost_text(), unreadable);
    EXPECT_EQ(verdict("example " + server + " \xff\n", "example", 22, key), unreadable);
}

TEST_F(KnownHosts, NeverWritesTheFile) {
    auto key = key_of(server);
    auto file = write("other " + server + "\n");
    auto before = std::filesystem::last_write_time(file);
    EXPECT_FALSE(tarvel::check_known_hosts_file(file, "example", 22, key));
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
    EXPECT_EQ(run_in(dir.path(), "cat known_hosts").output, "other " + server + "\n");
}

TEST_F(KnownHosts, KeyTypesHeldForTheHost) {
    const std::string rsa = make_key("rsa", "rsa");
    using Types = std::vector<std::string>;
    EXPECT_EQ(tarvel::known_host_key_types("example " + rsa + "\nexample " + ecdsa + "\n", "example", 22),
              (Types{"ssh-rsa", "ecdsa-sha2-nistp256"}));
    EXPECT_EQ(tarvel::known_host_key_types(hashed("example " + rsa + "\n"), "example", 22), Types{"ssh-rsa"});
    EXPECT_EQ(tarvel::known_host_key_types("[example]:2222 " + rsa + "\nexample " + ecdsa + "\n", "example", 2222),
              Types{"ssh-rsa"});
    const std::string not_trusting = "# example " + rsa + "\n@revoked example " + server + "\nother " + ecdsa +
                                     "\nexample ssh-ed25519 AAAA\nexample " + server + "\n";
    EXPECT_EQ(tarvel::known_host_key_types(not_trusting, "example", 22), Types{"ssh-ed25519"});
    EXPECT_EQ(tarvel::known_host_key_types("", "example", 22), Types{});
}

TEST(HostKeyAlgorithms, KnownKeyTypesComeFirstAsInOpenSsh) {
    const std::vector<std::string_view> preference = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                      "rsa-sha2-512", "rsa-sha2-256"};
    using Names = std::vector<std::string_view>;
    struct Case {
        std::vector<std::string> known;
        Names offered;
    };
    const Case cases[] = {
        {{}, preference},
        {{"ssh-ed25519", "ssh-rsa"}, preference},
        {{"ssh-rsa"}, {"rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384"}},
        {{"ecdsa-sha2-nistp384"},
         {"ecdsa-sha2-nistp384", "ssh-ed25519", "ecdsa-sha2-nistp256", "rsa-sha2-512", "rsa-sha2-256"}},
        {{"ssh-rsa", "ecdsa-sha2-nistp256"},
         {"ecdsa-sha2-nistp256", "rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp384"}},
        {{"ssh-dss"}, preference},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarvel::order_host_key_algorithms(preference, c.known), c.offered) << fmt::format("{}", fmt::join(c.known, ","));
}

TEST(KnownHostsName, PortsOtherThan22AreBracketed) {
    EXPECT_EQ(tarvel::known_hosts_name("h", 22), "h");
    EXPECT_EQ(tarvel::known_hosts_name("::1", 2222), "[::1]:2222");
}

}  // namespace
