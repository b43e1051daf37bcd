#include "transport/http/ca_bundle.hpp"
#include "transport/http/http_client_config.hpp"

#include "http_test_support.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

using namespace tarvel;
using tarvel::testing::config_snapshot;
using tarvel::testing::TempDir;
using tarvel::testing::TempRepo;

namespace {

std::string certificate_pem(const TempDir& dir) {
    auto result = tarvel::testing::run_in(
        dir.path(),
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bundle "
        "-keyout key.pem -out cert.pem >/dev/null 2>&1 && cat cert.pem");
    EXPECT_EQ(result.status, 0);
    return result.output;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Padding that the PEM reader passes over, to bring a bundle to an exact size.
std::string padded_to(const std::string& pem, std::size_t size) {
    std::string bytes = pem;
    while (bytes.size() < size)
        bytes += std::string(std::min<std::size_t>(size - bytes.size() - 1, 75), '#').append("\n");
    bytes.resize(size, '\n');
    return bytes;
}

TEST(CaBundle, FileChecks) {
    TempDir dir;
    std::string pem = certificate_pem(dir);
    ASSERT_FALSE(pem.empty());
    auto at = [&](const std::string& name) { return dir.path() / name; };
    write(at("one.pem"), pem);
    write(at("two.pem"), pem + pem);
    write(at("exact.pem"), padded_to(pem, ca_bundle_limit));
    write(at("over.pem"), padded_to(pem, ca_bundle_limit + 1));
    write(at("empty.pem"), "");
    write(at("key-only.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    write(at("broken.pem"), "-----BEGIN CERTIFICATE-----\nnot base64 !!\n-----END CERTIFICATE-----\n");
    std::filesystem::create_symlink(at("one.pem"), at("link.pem"));
    std::filesystem::create_directories(at("folder"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);

    struct Case {
        std::string name;
        std::size_t certificates;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"one.pem", 1, ""},
             {"two.pem", 2, ""},
             {"link.pem", 1, ""},
             {"exact.pem", 1, ""},
             {"over.pem", 0, "Git HTTPS CA bundle exceeds 4 MiB"},
             {"empty.pem", 0, "Git HTTPS CA bundle contains no certificates"},
             {"key-only.pem", 0, "Git HTTPS CA bundle contains no certificates"},
             {"broken.pem", 0, "invalid Git HTTPS CA bundle"},
             {"folder", 0, "Git HTTPS CA bundle must be a regular file"},
             {"fifo", 0, "Git HTTPS CA bundle must be a regular file"},
             {"missing.pem", 0, "could not open Git HTTPS CA bundle"},
         }) {
        auto loaded = load_ca_bundle(at(c.name));
        if (c.message.empty()) {
            ASSERT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error().message;
            EXPECT_EQ(loaded->size(), c.certificates) << c.name;
        } else {
            ASSERT_FALSE(loaded.has_value()) << c.name;
            EXPECT_EQ(loaded.error().message, c.message) << c.name;
            EXPECT_EQ(loaded.error().error_class, GIT_ERROR_NET) << c.name;
        }
    }
}

TEST(HttpClientConfig, VerificationAndBundleSettings) {
    TempRepo repo;
    std::string pem = certificate_pem(TempDir());
    repo.write("ca.pem", pem);
    struct Case {
        std::vector<std::string> settings;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {{}, ""},
             {{"http.sslVerify true"}, ""},
             {{"http.sslVerify maybe"}, ""},
             {{"http.sslCAInfo " + repo.path_text() + "/ca.pem"}, ""},
             {{"http.sslVerify false"}, "disabling Git HTTPS certificate verification is not supported"},
             {{"http.sslVerify false", "http.sslCAInfo " + repo.path_text() + "/ca.pem"},
              "disabling Git HTTPS certificate verification is not supported"},
             {{"http.sslCAInfo " + repo.path_text() + "/missing.pem"}, "could not open Git HTTPS CA bundle"},
             {{"http.sslCAInfo " + repo.path_text()}, "Git HTTPS CA bundle must be a regular file"},
             {{"http.sslCAInfo '~someone-else/ca.pem'"}, "invalid Git HTTPS CA bundle configuration"},
         }) {
        repo.git_result("config --unset-all http.sslVerify");
        repo.git_result("config --unset-all http.sslCAInfo");
        for (const auto& setting : c.settings) repo.git("config " + setting);
        auto config = config_snapshot(repo);
        auto client = build_http_client(config.get(), HttpLimits{});
        std::string label = c.settings.empty() ? "nothing set" : c.settings.back();
        if (c.message.empty()) {
            EXPECT_TRUE(client.has_value()) << label << ": " << client.error().message;
            if (client) {
                EXPECT_EQ(client->settings().user_agent, "git/vesk");
            }
        } else {
            ASSERT_FALSE(client.has_value()) << label;
            EXPECT_EQ(client.error().message, c.message) << label;
            EXPECT_EQ(client.error().error_class, GIT_ERROR_NET) << label;
            EXPECT_EQ(client.error().code, GIT_ERROR) << label;
        }
    }
}

TEST(HttpClientConfig, BundlePathWithTildeExpandsToTheHomeFolder) {
    TempRepo repo;
    repo.write("ca.pem", certificate_pem(TempDir()));
    repo.git("config http.sslCAInfo '~/ca.pem'");
    // libgit2 takes "~" from its global configuration folder, which the tests otherwise point nowhere.
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, repo.path_text().c_str());
    auto config = config_snapshot(repo);
    auto client = build_http_client(config.get(), HttpLimits{});
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, "/nonexistent-tarvel-config");
    EXPECT_TRUE(client.has_value()) << client.error().message;
    EXPECT_EQ(client->settings().extra_roots.size(), 1u);
}

}  // namespace
