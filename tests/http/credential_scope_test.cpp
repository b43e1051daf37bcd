#include "transport/http/credential_scope.hpp"

#include "http_test_support.hpp"

#include "vesk_net/url.hpp"

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

using namespace tarvel;
using tarvel::testing::config_snapshot;
using tarvel::testing::TempRepo;

namespace {

CredentialScope scope_for(const TempRepo& repo, const std::string& url) {
    auto config = config_snapshot(repo);
    auto scope = build_credential_scope(url, config.get());
    EXPECT_TRUE(scope.has_value()) << url;
    EXPECT_TRUE(scope.has_value() && scope->has_value()) << url;
    return scope && *scope ? **scope : CredentialScope{};
}

TEST(CredentialScope, KeyPrefixesFromTheUrl) {
    struct Case {
        std::string url;
        std::vector<std::string> prefixes;
    };
    for (const auto& c : std::vector<Case>{
             {"https://example.com", {"credential", "credential.https://example.com"}},
             {"https://example.com/",
              {"credential", "credential.https://example.com", "credential.https://example.com/"}},
             {"https://Example.com:443/r.git",
              {"credential", "credential.https://example.com", "credential.https://Example.com:443/r.git"}},
             {"http://u1@h:8080/r", {"credential", "credential.http://h:8080", "credential.http://u1@h:8080/r"}},
         }) {
        auto url = vesk_net::Url::parse(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(credential_key_prefixes(c.url, *url), c.prefixes) << c.url;
    }
}

TEST(CredentialScope, FieldsFromUrlAndConfiguration) {
    TempRepo repo;
    repo.git("config credential.https://h:8443.useHttpPath true");
    repo.git("config credential.https://other.example.username configured-user");
    struct Case {
        std::string url;
        std::string protocol, host;
        std::optional<std::string> username, path;
    };
    for (const auto& c : std::vector<Case>{
             {"https://u1@h:8443/repo.git", "https", "h:8443", "u1", "repo.git"},
             {"https://h:8443//deep/repo.git/", "https", "h:8443", std::nullopt, "deep/repo.git/"},
             {"https://h/repo.git", "https", "h", std::nullopt, std::nullopt},
             {"http://H:80/repo.git", "http", "h", std::nullopt, std::nullopt},
             {"https://other.example/x", "https", "other.example", "configured-user", std::nullopt},
             {"https://who%40corp@other.example/x", "https", "other.example", "who@corp", std::nullopt},
         }) {
        auto scope = scope_for(repo, c.url);
        EXPECT_EQ(scope.url, c.url);
        EXPECT_EQ(scope.protocol, c.protocol) << c.url;
        EXPECT_EQ(scope.host, c.host) << c.url;
        EXPECT_EQ(scope.username, c.username) << c.url;
        EXPECT_EQ(scope.path, c.path) << c.url;
    }
}

TEST(CredentialScope, HelpersInOrderAndAnEmptyValueClearsThoseBefore) {
    TempRepo repo;
    repo.git("config --add credential.helper first");
    repo.git("config --add credential.https://h.helper ''");
    repo.git("config --add credential.https://h.helper second");
    repo.git("config --add credential.https://h/team/r.git.helper third");
    EXPECT_EQ(scope_for(repo, "https://h/r.git").helpers, (std::vector<std::string>{"second"}));
    EXPECT_EQ(scope_for(repo, "https://h/team/r.git").helpers, (std::vector<std::string>{"second", "third"}));
    EXPECT_EQ(scope_for(repo, "https://elsewhere/r.git").helpers, (std::vector<std::string>{"first"}));
}

TEST(CredentialScope, UsernameAndHttpPathMostSpecificFirst) {
    TempRepo repo;
    repo.git("config credential.username general");
    repo.git("config credential.https://h.username origin-user");
    repo.git("config credential.https://h/empty.git.username ''");
    repo.git("config credential.useHttpPath true");
    repo.git("config credential.https://h.useHttpPath maybe");  // not a boolean: passed over
    repo.git("config credential.https://h/off.git.useHttpPath false");
    struct Case {
        std::string url;
        std::optional<std::string> username, path;
    };
    for (const auto& c : std::vector<Case>{
             {"https://h/r.git", "origin-user", "r.git"},
             {"https://h/empty.git", "", "empty.git"},
             {"https://h/off.git", "origin-user", std::nullopt},
             {"https://x/r.git", "general", "r.git"},
         }) {
        auto scope = scope_for(repo, c.url);
        EXPECT_EQ(scope.username, c.username) << c.url;
        EXPECT_EQ(scope.path, c.path) << c.url;
    }
}

TEST(CredentialScope, HelperThatIsNotTextFailsTheBuild) {
    TempRepo repo;
    repo.write(".git/config-extra", "[credential]\n\thelper = \xff\xfe\n");
    repo.git("config include.path config-extra");
    auto config = config_snapshot(repo);
    auto scope = build_credential_scope("https://h/r.git", config.get());
    ASSERT_FALSE(scope.has_value());
    EXPECT_EQ(scope.error().message, "Git credential helper is not valid text");
    EXPECT_EQ(scope.error().error_class, GIT_ERROR_NET);
}

TEST(CredentialScope, ScopesOfARemoteSkipOtherSchemes) {
    TempRepo repo;
    repo.git("remote add origin https://h/r.git");
    struct Case {
        std::string pushurl;
        std::vector<std::string> urls;
    };
    for (const auto& c : std::vector<Case>{
             {"", {"https://h/r.git"}},
             {"git@h:r.git", {"https://h/r.git"}},
             {"ssh://h/r.git", {"https://h/r.git"}},
             {"http://push.example/r.git", {"https://h/r.git", "http://push.example/r.git"}},
         }) {
        repo.git_result("config --unset remote.origin.pushurl");
        if (!c.pushurl.empty()) repo.git("config remote.origin.pushurl " + c.pushurl);
        auto config = config_snapshot(repo);
        git_repository* raw = nullptr;
        ASSERT_EQ(git_repository_open(&raw, repo.path_text().c_str()), 0);
        RepositoryHandle handle(raw);
        git_remote* raw_remote = nullptr;
        ASSERT_EQ(git_remote_lookup(&raw_remote, handle.get(), "origin"), 0);
        RemoteHandle remote(raw_remote);
        auto scopes = build_credential_scopes(remote.get(), config.get());
        ASSERT_TRUE(scopes.has_value());
        std::vector<std::string> urls;
        for (const auto& scope : *scopes) urls.push_back(scope.url);
        EXPECT_EQ(urls, c.urls) << c.pushurl;
    }
}

}  // namespace
