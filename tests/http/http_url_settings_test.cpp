// Which http.<url>.* setting applies to a URL, compared with git's own choice
// (git config --get-urlmatch) on the same configuration.
#include "transport/http/http_url_settings.hpp"
#include "http_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvel;
using tarvel::testing::config_snapshot;
using tarvel::testing::TempRepo;
using tarvel::testing::trimmed;

namespace {

TEST(HttpUrlSettings, ChosenAsGitChoosesThem) {
    // Each entry is written in this order; later equals win, as in git.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"http.sslCAInfo", "plain"},
        {"http.https://example.com.sslCAInfo", "host"},
        {"http.https://example.com/team.sslCAInfo", "team"},
        {"http.https://example.com/team/sub/.sslCAInfo", "team-sub"},
        {"http.https://bob@example.com/team.sslCAInfo", "bob-team"},
        {"http.https://*.example.org.sslCAInfo", "wildcard"},
        {"http.https://git.example.org.sslCAInfo", "exact-org"},
        {"http.http://example.com:8080/.sslCAInfo", "port-8080"},
        {"http.https://EXAMPLE.net:443/a/./b/../c.sslCAInfo", "normalised"},
        {"http.https://example.com.sslCAInfo", "host-again"},
        {"http.not a url.sslCAInfo", "nonsense"},
    };
    const char* urls[] = {
        "https://example.com/",
        "https://example.com/team",
        "https://example.com/team/repo.git",
        "https://example.com/teamwork/repo.git",
        "https://example.com/team/sub/r.git",
        "https://bob@example.com/team/repo.git",
        "https://alice@example.com/team/repo.git",
        "https://a.example.org/r.git",
        "https://a.b.example.org/r.git",
        "https://git.example.org/r.git",
        "http://example.com:8080/r.git",
        "http://example.com/r.git",
        "https://example.net/a/c/r.git",
        "https://example.net/a/b/r.git",
        "https://other.test/r.git",
    };
    TempRepo repo;
    for (const auto& [key, value] : entries) repo.git("config --add '" + key + "' " + value);
    auto config = config_snapshot(repo);
    for (const char* url : urls) {
        const std::string by_git = trimmed(repo.git_result(std::string("config --get-urlmatch http.sslcainfo ") + url).output);
        auto ours = http_setting_for_url(config.get(), url, "sslcainfo");
        EXPECT_EQ(ours ? ours->text.value_or("") : "", by_git) << url;
    }
}

TEST(HttpUrlSettings, UnsetAndBareValues) {
    TempRepo repo;
    repo.write(".git/config-extra", "[http \"https://example.com\"]\n\tsslVerify\n");
    repo.git("config include.path config-extra");
    auto config = config_snapshot(repo);
    EXPECT_FALSE(http_setting_for_url(config.get(), "https://example.com/r.git", "sslcainfo"));
    auto bare = http_setting_for_url(config.get(), "https://example.com/r.git", "sslverify");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->text);
    EXPECT_FALSE(http_setting_for_url(config.get(), "https://example.org/r.git", "sslverify"));
    EXPECT_FALSE(http_setting_for_url(config.get(), "", "sslverify"));
}

}  // namespace
